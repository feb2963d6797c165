#pragma once
// What the program hands the application core of the process it runs in.

#include "ifc/common/process_hooks.h"

namespace core {

// The defaults read no variable, leave the allocator alone and report nothing.
struct ProgramHooks {
  ifc::ProcessHooks load; // handed to every load (its environment must outlive the core)
  // Opt-in start-up timing for the open-to-first-frame benchmark: the end of the first frame that
  // drew model geometry (an object, or an instanced batch; the grid and axes are neither) writes
  // the line "first-model-frame" to standard error, once.
  bool reportFirstModelFrame = false;
};

} // namespace core
