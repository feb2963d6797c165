#pragma once
// An allocator adaptor for buffers that are sized first and written in full afterwards: an
// element made without a value is not zeroed, so `resize(n)` on such a buffer costs no pass over
// memory that the next pass overwrites anyway.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace base {

// Whether an element made without a value keeps the bytes its allocation left: a type with a
// trivial default constructor, and an aggregate that is trivially copyable, whose objects the
// allocation itself brings into being (default member initialisers included: a vertex whose
// fields all get written is not first given its defaults). Any other type is default-initialised
// as `new U` would.
template <typename U>
inline constexpr bool kLeftAsAllocated =
    std::is_trivially_default_constructible_v<U> || (std::is_aggregate_v<U> && std::is_trivially_copyable_v<U>);

// `Alloc`, but `construct(p)` without arguments leaves what kLeftAsAllocated allows as it is;
// `construct(p, args...)` (assign(), a constructor with a value, push_back) still sets it. So a
// `std::vector<T, UnzeroedAllocator<A>>` grown by `resize(n)` or `emplace_back()` holds elements
// to be written before they are read. Everything else (allocation, equality, propagation) is
// `Alloc`'s.
template <typename Alloc>
class UnzeroedAllocator : public Alloc {
public:
  using Alloc::Alloc;
  UnzeroedAllocator() noexcept = default;
  explicit UnzeroedAllocator(const Alloc& alloc) noexcept : Alloc(alloc) {}
  template <typename Other>
  UnzeroedAllocator(const UnzeroedAllocator<Other>& other) noexcept : Alloc(static_cast<const Other&>(other)) {}
  template <typename U>
  struct rebind {
    using other = UnzeroedAllocator<typename std::allocator_traits<Alloc>::template rebind_alloc<U>>;
  };
  UnzeroedAllocator select_on_container_copy_construction() const {
    return UnzeroedAllocator(std::allocator_traits<Alloc>::select_on_container_copy_construction(*this));
  }

  template <typename U>
  void construct(U* p) noexcept(kLeftAsAllocated<U> || std::is_nothrow_default_constructible_v<U>) {
    if constexpr (kLeftAsAllocated<U>) (void)p;
    else ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

} // namespace base
