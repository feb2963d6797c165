#pragma once
// The hook through which work that runs long on the GUI thread (the reveal of a finished load and
// the build of its model snapshot) keeps the user interface painting.

namespace session {

class IUiEventLoopPump {
public:
  virtual ~IUiEventLoopPump() = default;

  // Processes the pending GUI events except user input (paint events, timers, queued calls) and
  // returns. GUI thread only. Timer slots may run inside the call, so the caller must hold no
  // lock that those slots take.
  virtual void pumpEvents() = 0;
};

} // namespace session
