#include "ifc/pipeline/geometry_blocks.h"

#include "ifclib/step/large_alloc.h"

namespace ifc {
namespace {

// Whole huge pages, which the large allocation aligns and marks: a block shares none with the
// heap around it.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kBlockBytes = 4 * kHugePage;
constexpr std::size_t kAlign = 16;

} // namespace

GeometryBlocks::~GeometryBlocks() {
  for (const auto& [block, bytes] : blocks_) ifclib::step::freeLarge(block, bytes);
}

void* GeometryBlocks::allocate(std::size_t bytes) {
  bytes = bytes == 0 ? kAlign : (bytes + kAlign - 1) / kAlign * kAlign;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (bytes <= left_) {
    void* p = next_;
    next_ += bytes;
    left_ -= bytes;
    return p;
  }
  blocks_.reserve(blocks_.size() + 1);
  // A list of more than a quarter block has a block of its own; the open block stays open.
  if (bytes > kBlockBytes / 4) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ifclib::step::allocateLarge(rounded);
    blocks_.emplace_back(p, rounded);
    return p;
  }
  void* p = ifclib::step::allocateLarge(kBlockBytes);
  blocks_.emplace_back(p, kBlockBytes);
  next_ = static_cast<char*>(p) + bytes;
  left_ = kBlockBytes - bytes;
  return p;
}

} // namespace ifc
