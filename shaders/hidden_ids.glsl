// The hidden express ids, ascending behind their count, and the vertex-stage test against them.
// Hiding happens per vertex rather than per fragment: a fragment shader that may discard makes
// the rasteriser run it before the depth test, for every covered fragment; culled triangles cost
// nothing. Every vertex of a product's triangle carries that product's id.
layout(std430, set = 0, binding = 2) readonly buffer HiddenIds {
  uint count;
  int ids[];
} hiddenIds;

bool isHidden(int id) {
  if (id == 0 || hiddenIds.count == 0u) return false;
  int lo = 0;
  int hi = int(hiddenIds.count) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int v = hiddenIds.ids[mid];
    if (v == id) return true;
    if (v < id) lo = mid + 1; else hi = mid - 1;
  }
  return false;
}

// Where a hidden product's vertices go: all to one point behind the far plane (clip z < 0), so
// that each of its triangles is degenerate and outside the view volume.
const vec4 kHiddenPosition = vec4(0.0, 0.0, -1.0, 1.0);
