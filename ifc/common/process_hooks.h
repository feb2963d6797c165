#pragma once
// What the program hands a load of the process it runs in.

#include <cstdint>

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
  // Hands memory the allocator keeps free back to the system; called on the GUI thread after a
  // reveal, which has just freed much of it. Null: nothing is done.
  void (*releaseFreeHeap)() = nullptr;
  // Makes room for `bytes` of fresh memory: hands the allocator's free memory back where those
  // bytes would otherwise raise the peak. Called on the load thread before the draw groups are
  // made, with what they and their making will take. Null: nothing is done.
  void (*makeRoomFor)(std::uint64_t bytes) = nullptr;
  // Makes the allocator keep freed memory for reuse again once the draw groups are made, after
  // makeRoomFor had it give memory back as it is freed. Called on the load thread. Null: nothing
  // is done.
  void (*keepFreedHeap)() = nullptr;
};

} // namespace ifc
