#pragma once
// The read-back of one pixel of the pick and depth targets: the pixel the core asks for, and the
// result the renderer offers back.

#include <cstdint>

namespace render {

// The pixel the renderer reads back this frame (the texel at the integer parts), if any.
struct PickRequest {
  float x = 0.0f;
  float y = 0.0f;
  bool requested = false;
};

struct PickResult {
  std::int32_t pickId = 0; // express id drawn at the pixel; 0 for none, the grid and the axes
  float depth = 0.0f;      // reverse Z: 1 at the near plane, 0 at the far plane and where nothing was drawn
  bool valid = false;      // a read-back has completed since the last copy was recorded
};

class IPickReadback {
public:
  virtual ~IPickReadback() = default;
  // The latest completed read-back. GUI thread.
  [[nodiscard]] virtual PickResult latestResult() const = 0;
};

} // namespace render
