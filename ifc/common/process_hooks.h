#pragma once
// What the program hands a load of the process it runs in.

namespace base {
class IEnvironment;
}

namespace ifc {

// A load never picks either for itself: the defaults read no variable and leave the allocator
// alone; the program hands the process's environment and its allocator hook.
struct ProcessHooks {
  // Where the load reads its tuning variables, at every read. Null: no variable is set. Not
  // owned; must outlive every load it is handed to.
  const base::IEnvironment* environment = nullptr;
  // Hands memory the allocator keeps free back to the system; called where a load has just freed
  // much of it (on the load thread before the draw groups are made, on the GUI thread after a
  // reveal). Null: nothing is done.
  void (*releaseFreeHeap)() = nullptr;
};

} // namespace ifc
