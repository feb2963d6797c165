#pragma once
// The core's viewer state as the frame step lends it out: what the reveal of a load writes
// (session::ViewerSessionRefs), and what the core alone reads and resets beside it.

#include <vector>

#include "session/viewer_session_refs.h"

namespace render {
struct FramePacket;
struct InstanceBufferSlot;
} // namespace render

namespace core {

struct SelectionList;

struct ViewerStateRefs : session::ViewerSessionRefs {
  std::vector<render::InstanceBufferSlot>* instanceSlots = nullptr; // the draw plan's instance buffers
  SelectionList* selectionList = nullptr;                           // read into the frame packet
  render::FramePacket* framePacket = nullptr;                       // rebuilt every frame
};

} // namespace core
