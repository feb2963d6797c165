/*
 * Owns one block of memory and hands out raw space at its end. push() and append() go through
 * grow(), which calls reserve() once the block is full. Growing moves the contents to a new block,
 * so a position that must outlast a write is kept as an offset.
 */
#pragma once
// A growable byte array without value-initialisation, for the value arenas. Not thread safe: one
// worker writes one buffer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/memory_pages.h"

namespace ifclib::step {

class ByteBuffer {
public:
  ByteBuffer() = default;
  ~ByteBuffer() { platform::freeLarge(data_, capacity_); }
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    // Emptying the source keeps its destructor from freeing the block a second time.
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      platform::freeLarge(data_, capacity_);
      data_ = other.data_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.data_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::uint8_t* data() noexcept { return data_; }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }

  // Room for n more bytes at the end; returns where they start. Earlier pointers are invalidated.
  std::uint8_t* grow(std::size_t n) {
    if (size_ + n > capacity_) reserve(size_ + n);
    std::uint8_t* p = data_ + size_;
    size_ += n;
    return p;
  }
  void push(std::uint8_t b) { *grow(1) = b; }
  void append(const void* src, std::size_t n) {
    // `src` must lie outside this buffer, since grow() may free the old block before the copy.
    if (n) std::memcpy(grow(n), src, n);
  }
  void truncate(std::size_t n) noexcept {
    if (n < size_) size_ = n;
  }
  void reserve(std::size_t want) {
    if (want <= capacity_) return;
    std::size_t cap = capacity_ ? capacity_ * 2 : 4096;
    // Doubling can fall short: with 4096 held and 10000 wanted, 8192 is raised to 10000.
    if (cap < want) cap = want;
    auto* fresh = static_cast<std::uint8_t*>(platform::allocateLarge(cap));
    if (size_) std::memcpy(fresh, data_, size_);
    platform::freeLarge(data_, capacity_);
    data_ = fresh;
    capacity_ = cap;
  }
private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

} // namespace ifclib::step
