#pragma once
// The load options of the tools and benchmarks that load whole files, made as the program makes
// them, so that what they measure or check is what the program loads.

#include "ifc/common/load_options.h"
#include "platform/process_environment.h"
#include "platform/process_memory.h"

namespace toolsupport {

// The process's variables, read anew at every read as the program reads them, and the program's
// allocator hooks.
inline ifc::LoadOptions programLoadOptions() {
  static const platform::ProcessEnvironment environment;
  ifc::LoadOptions options = ifc::readLoadOptions(environment);
  options.process.releaseFreeHeap = platform::releaseFreeHeap;
  options.process.makeRoomFor = platform::makeRoomFor;
  options.process.keepFreedHeap = platform::keepFreedHeapForReuse;
  return options;
}

} // namespace toolsupport
