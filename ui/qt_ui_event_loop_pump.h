#pragma once
// The desktop user interface's event-loop pump, handed to the application core for the reveal of
// a finished load. Owned by the main window, which deletes the core first, so the pump outlives
// every call.

#include "session/ui_event_loop_pump.h"

namespace ui {

class QtUiEventLoopPump final : public session::IUiEventLoopPump {
public:
  // One pass of the Qt event loop with user input held back: paint events, timers and queued
  // calls run, mouse and keyboard events stay queued. GUI thread only; takes no lock of the core.
  void pumpEvents() override;
};

} // namespace ui
