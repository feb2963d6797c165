/*
 * Turns queued pick requests into one pixel read-back per frame, and gives orbit, pan and zoom a
 * pivot without waiting for it. takePickRequest merges the queue and remembers its choice in
 * pendingReadback; after the frame resolvePickReadback turns the result into the hovered id, the
 * last hit, the pivot and a click selection, then empties the queue. The two must therefore run in
 * that order. The cache entry that pickPivot leaves also decides whether later hits may move
 * modelCentre.
 */
#include "core/picking/pick_state.h"

#include <algorithm>

#include "core/selection/selection.h"
#include "core/visibility/scene_visibility.h"
#include "render/orbit_camera.h"
#include "render/scene/render_scene.h"

namespace core {
namespace {

// The lowest number is served first, and a merged request ranks by its most urgent purpose: flags
// 5 (click and hover) give 0.
int priorityOf(const QueuedPickRequest& request) {
  if (request.flags & kPickClickSelect) return 0;
  if (request.flags & kPickPivot) return 1;
  return 2;
}

// Added when a scene point is stored in modelCentre and subtracted when it is read back; without a
// scene the two coordinate systems coincide.
mesh::Vec3 sceneOrigin(const ViewerStateRefs& refs) { return refs.scene ? refs.scene->origin : mesh::Vec3{}; }

} // namespace

void PickState::requestHover(float x, float y) {
  if (!readback) return;
  // A hover asked for after a clear in the same frame is the newer word: a click whose press and
  // release reach one frame clears the hover at the press and hovers the clicked point at the
  // release, and the context menu that follows must find that product hovered.
  hoverClearPending = false;
  pickQueue.push_back(QueuedPickRequest{x, y, kPickHover, false});
}

void PickState::queuePickRequest(const QueuedPickRequest& request) { pickQueue.push_back(request); }

std::vector<QueuedPickRequest> PickState::mergedPickRequests() const {
  std::vector<QueuedPickRequest> merged;
  for (const QueuedPickRequest& request : pickQueue) {
    // Requests at exactly the same pixel share one read-back. A hover (flags 4) followed by a Ctrl
    // click (flags 1) there becomes flags 5 with toggle set.
    const auto same = std::find_if(merged.begin(), merged.end(),
                                   [&](const QueuedPickRequest& m) { return m.x == request.x && m.y == request.y; });
    if (same == merged.end()) {
      merged.push_back(request);
      continue;
    }
    // A click keeps its own Ctrl state even when a hover or pivot request came first.
    if ((request.flags & kPickClickSelect) && !(same->flags & kPickClickSelect)) same->toggle = request.toggle;
    same->flags |= request.flags;
  }
  // Among equal priorities the smaller x wins, then the smaller y, whatever the order of arrival.
  std::sort(merged.begin(), merged.end(), [](const QueuedPickRequest& a, const QueuedPickRequest& b) {
    const int pa = priorityOf(a), pb = priorityOf(b);
    if (pa != pb) return pa < pb;
    if (a.x != b.x) return a.x < b.x;
    return a.y < b.y;
  });
  return merged;
}

render::PickRequest PickState::takePickRequest() {
  const std::vector<QueuedPickRequest> merged = mergedPickRequests();
  if (merged.empty()) {
    // Otherwise the next resolution would apply a result to a request from an earlier frame.
    pendingReadback.reset();
    return {};
  }
  pendingReadback = merged.front();
  return render::PickRequest{merged.front().x, merged.front().y, true};
}

// An orbit or pan entry protects the pivot at every pixel until it is replaced or cleared, a zoom
// entry only at its own: one at (10, 20) does not protect (11, 20).
bool PickState::protectsPivot(float x, float y) const {
  if (!pivotCache) return false;
  if (pivotCache->mode == kPivotOrbit || pivotCache->mode == kPivotPan) return true;
  return pivotCache->mode == kPivotZoom && pivotCache->x == x && pivotCache->y == y;
}

bool PickState::resolvePickReadback(const ViewerStateRefs& refs, const FilterVisibilitySnapshot& visibility,
                                    int width, int height) {
  if (!pendingReadback || !readback) {
    // A hover clear must take effect even in a frame that read no pixel.
    if (hoverClearPending) {
      hoverClearPending = false;
      hovered = 0;
    }
    pickQueue.clear();
    pendingReadback.reset();
    return false;
  }
  const QueuedPickRequest request = *pendingReadback;
  const render::PickResult result = readback->latestResult();

  records::ProductRef picked;
  bool hit = false;
  mesh::Vec3 point;
  if (result.valid && result.pickId != 0 && width > 0 && height > 0 && refs.scene && refs.camera) {
    point = mesh::screenPointToWorld(request.x, request.y, result.depth, width, height, refs.camera->viewMatrix(),
                                       refs.camera->projectionMatrix());
    picked = lookupPickedProduct(*refs.scene, visibility, result.pickId);
    hit = picked.expressId != 0;
    if (hit) {
      // A request that also carries the hover bit leaves the pivot alone: flags 2 or 3 may move
      // it, flags 6 may not.
      if (!(request.flags & kPickHover) && (request.flags & kPickPivot) && !protectsPivot(request.x, request.y) &&
          refs.modelCentre)
        *refs.modelCentre = point + sceneOrigin(refs);
      // Kept for a hit of any purpose, so a press on a pixel that was just hovered gets its
      // surface point at once. A miss keeps the previous hit.
      lastHitPixel = std::make_pair(request.x, request.y);
      lastHitPoint = point;
    }
  }
  if (request.flags & kPickHover) hovered = hit ? picked.expressId : 0;
  // Applied after the hover result, so a clear asked for after the hover request wins over it.
  if (hoverClearPending) {
    hoverClearPending = false;
    hovered = 0;
  }
  const bool click = (request.flags & kPickClickSelect) != 0;
  // A miss is passed on too, because a plain click on nothing empties the selection.
  if (click && selection && refs.scene && refs.modelCentre) {
    ClickPickResult clickResult;
    if (hit) clickResult.product = picked;
    clickResult.point = point;
    clickResult.toggle = request.toggle;
    clickResult.hit = hit;
    selection->selectByPick(clickResult, *refs.scene, *refs.modelCentre);
  }
  pickQueue.clear();
  pendingReadback.reset();
  return click;
}

std::optional<mesh::Vec3> PickState::pickPivot(float x, float y, const ViewerStateRefs& refs, int width,
                                                 int height, int mode) {
  if (pivotCache && pivotCache->mode == mode && pivotCache->x == x && pivotCache->y == y) return pivotCache->point;
  if (readback) pickQueue.push_back(QueuedPickRequest{x, y, kPickPivot, false});
  std::optional<mesh::Vec3> result = computePivot(x, y, refs, width, height);
  // A zoom that found no point leaves no entry, so the next wheel step at that pixel tries again.
  // For orbit and pan the empty result is cached as well.
  if (mode == kPivotZoom && !result) {
    pivotCache.reset();
  } else {
    pivotCache = PivotCacheEntry{x, y, result, mode};
  }
  return result;
}

std::optional<mesh::Vec3> PickState::computePivot(float x, float y, const ViewerStateRefs& refs, int width,
                                                    int height) {
  // The sources are tried from most to least exact: the surface point last read at this pixel, the
  // current pivot, then the plane through the camera's target that faces the view direction.
  if (lastHitPixel && lastHitPoint && lastHitPixel->first == x && lastHitPixel->second == y) {
    const mesh::Vec3 point = *lastHitPoint;
    adoptLastHit(point, x, y, refs);
    return point;
  }
  if (refs.modelCentre && refs.modelCentre->has_value()) return **refs.modelCentre - sceneOrigin(refs);
  if (width > 0 && height > 0 && refs.camera) {
    render::OrbitCamera& camera = *refs.camera;
    const mesh::Vec3 eye = camera.eyePosition();
    const mesh::Vec3 direction = mesh::normalize(camera.target - eye);
    const mesh::Ray ray =
        mesh::unprojectPixel(x, y, width, height, camera.viewMatrix(), camera.projectionMatrix(), eye);
    const std::optional<mesh::Vec3> hit = mesh::intersectRayPlane(ray.origin, ray.direction, camera.target, direction);
    if (hit) {
      // protectsPivot still sees the entry of the previous gesture here, as pickPivot replaces it
      // only after this returns.
      if (!protectsPivot(x, y) && refs.modelCentre) *refs.modelCentre = *hit + sceneOrigin(refs);
      return hit;
    }
  }
  return std::nullopt;
}

void PickState::adoptLastHit(mesh::Vec3 point, float x, float y, const ViewerStateRefs& refs) {
  // A protected pivot refuses the point, yet computePivot still returns it to the caller.
  publishPivot(point, x, y, refs);
  lastHitPixel = std::make_pair(x, y);
  lastHitPoint = point;
}

bool PickState::publishPivot(mesh::Vec3 point, float x, float y, const ViewerStateRefs& refs) {
  if (protectsPivot(x, y) || !refs.modelCentre) return false;
  *refs.modelCentre = point + sceneOrigin(refs);
  return true;
}

void PickState::forgetLastHit() {
  lastHitPixel.reset();
  lastHitPoint.reset();
  // The hovered id is not zeroed here but at the next resolution, so that requestHover can still
  // withdraw the clear.
  hoverClearPending = true;
}

void PickState::reset() {
  pickQueue.clear();
  pendingReadback.reset();
  pivotCache.reset();
  lastHitPixel.reset();
  lastHitPoint.reset();
  hovered = 0;
  hoverClearPending = false;
}

} // namespace core
