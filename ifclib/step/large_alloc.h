#pragma once
// Allocation for the reader's big buffers (the file text, the value arenas, the instance and
// index tables). Touching fresh memory page by page costs more than parsing it on some systems;
// blocks of 2 MiB and more are therefore aligned to huge pages and marked for transparent huge
// pages where the system offers them (Linux madvise), cutting page faults 512-fold. The memory is
// not initialised, and LargeAllocator leaves elements default-initialised on resize().

#include <cstddef>
#include <limits>
#include <new>
#include <utility>

namespace ifclib::step {

[[nodiscard]] void* allocateLarge(std::size_t bytes);
void freeLarge(void* p, std::size_t bytes) noexcept;

// A std::allocator replacement built on allocateLarge, for std::vector of the big tables.
template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() noexcept = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocateLarge(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { freeLarge(p, n * sizeof(T)); }
  // resize() leaves new elements uninitialised (they are written right after); assign() and
  // constructors with a value still set them.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

} // namespace ifclib::step
