#pragma once
// An allocator over memory shared through a pool, std::allocator's where there is none.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace base {

// `Pool` offers `void* take(std::size_t bytes)`, null when it has no room (the heap then serves),
// and `bool giveBack(void* p, std::size_t bytes)`, false for memory that is not its own (the
// heap's). A container moved or swapped takes its allocator along; a copy goes to the heap.
template <typename T, typename Pool>
class PoolAllocator {
public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  PoolAllocator() noexcept = default;
  explicit PoolAllocator(std::shared_ptr<Pool> pool) noexcept : pool_(std::move(pool)) {}
  template <typename U>
  PoolAllocator(const PoolAllocator<U, Pool>& other) noexcept : pool_(other.pool()) {}

  [[nodiscard]] T* allocate(std::size_t n) {
    if (pool_) {
      if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
      if (void* p = pool_->take(n * sizeof(T))) return static_cast<T*>(p);
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (!pool_ || !pool_->giveBack(p, n * sizeof(T))) std::allocator<T>().deallocate(p, n);
  }
  PoolAllocator select_on_container_copy_construction() const noexcept { return {}; }

  const std::shared_ptr<Pool>& pool() const noexcept { return pool_; }
  template <typename U>
  bool operator==(const PoolAllocator<U, Pool>& other) const noexcept {
    return pool_ == other.pool();
  }

private:
  std::shared_ptr<Pool> pool_;
};

} // namespace base
