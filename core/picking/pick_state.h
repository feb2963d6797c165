#pragma once
// Picking and the orbit pivot. The frame step's command dispatch queues pick requests (click
// selection, orbit/pan/zoom pivot, hover); exactly one per frame is handed to the renderer, whose
// read-back of that pixel is resolved after the frame into the hovered express id, the orbit pivot
// and a click selection. So picks resolve one frame late. The pivot that orbit, pan and zoom use
// at once is computed before any read-back from the last read-back hit, the current pivot or the
// camera's target plane.
//
// The orbit pivot is the core's `modelCentre` (world coordinates), reached through the session
// references; everything else here is in scene coordinates (world minus the scene origin).
// GUI thread only.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/facts/filter_visibility_snapshot.h"
#include "mesh/view_geometry.h"
#include "render/frame/pick_readback.h"
#include "core/frame/viewer_state_refs.h"

namespace core {

class SelectionController;

// Bits of QueuedPickRequest::flags.
enum PickPurpose : std::uint8_t {
  kPickClickSelect = 1, // select the product under the pixel
  kPickPivot = 2,       // move the orbit pivot to the surface point
  kPickHover = 4,       // highlight the product under the cursor
};

struct QueuedPickRequest {
  float x = 0.0f; // swapchain pixels
  float y = 0.0f;
  std::uint8_t flags = 0;
  bool toggle = false; // the Ctrl/Meta state of a click
};


enum PivotMode : int { kPivotOrbit = 0, kPivotPan = 1, kPivotZoom = 2 };

struct PivotCacheEntry {
  float x = 0.0f;
  float y = 0.0f;
  std::optional<mesh::Vec3> point; // scene coordinates
  int mode = kPivotOrbit;
};

class PickState {
public:
  // `readback` may be null (hover and pivot requests are then not queued and nothing resolves).
  PickState(render::IPickReadback* readback, SelectionController* selection) : readback(readback), selection(selection) {}

  void setReadback(render::IPickReadback* source) { readback = source; }

  // Queues a hover pick; it also withdraws a clear asked for earlier in the same frame.
  void requestHover(float x, float y);
  void queuePickRequest(const QueuedPickRequest& request);
  void clearHover() { hoverClearPending = true; }
  void clearPivot() { pivotCache.reset(); }
  [[nodiscard]] int pivotMode() const { return pivotCache ? pivotCache->mode : kPivotOrbit; }
  [[nodiscard]] const std::optional<PivotCacheEntry>& pivotCacheEntry() const { return pivotCache; }

  // The pivot for a press or wheel event at (x, y), in scene coordinates; also queues a pivot
  // read-back. Repeated at exactly the same pixel and mode, the cached result is returned.
  [[nodiscard]] std::optional<mesh::Vec3> pickPivot(float x, float y, const ViewerStateRefs& refs, int width,
                                                      int height, int mode);

  // Chooses this frame's request: clicks first, then pivots, then hovers; the rest is not read.
  [[nodiscard]] render::PickRequest takePickRequest();
  // After the frame: resolves the read-back of the chosen request. True when it was a click.
  [[nodiscard]] bool resolvePickReadback(const ViewerStateRefs& refs, const FilterVisibilitySnapshot& visibility,
                                         int width, int height);

  [[nodiscard]] int hoveredExpressId() const { return hovered; }

  // The picture moved under a still pointer (the viewport was resized): the last hit no longer
  // lies under its pixel, so no press adopts it, and the hovered id is cleared at the next
  // resolution unless a new hover comes first.
  void forgetLastHit();

  // Forgets every request, the cache, the last hit and the hovered id.
  void reset();

private:
  [[nodiscard]] std::vector<QueuedPickRequest> mergedPickRequests() const;
  [[nodiscard]] std::optional<mesh::Vec3> computePivot(float x, float y, const ViewerStateRefs& refs,
                                                         int width, int height);
  [[nodiscard]] bool protectsPivot(float x, float y) const;
  bool publishPivot(mesh::Vec3 point, float x, float y, const ViewerStateRefs& refs);
  void adoptLastHit(mesh::Vec3 point, float x, float y, const ViewerStateRefs& refs);

  std::optional<PivotCacheEntry> pivotCache;
  bool hoverClearPending = false;
  int hovered = 0;
  std::optional<std::pair<float, float>> lastHitPixel;
  std::optional<mesh::Vec3> lastHitPoint;
  render::IPickReadback* readback = nullptr;
  SelectionController* selection = nullptr;
  std::vector<QueuedPickRequest> pickQueue;
  std::optional<QueuedPickRequest> pendingReadback;
};

} // namespace core
