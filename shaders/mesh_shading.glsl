// Shading shared by the mesh fragment shaders. Needs frame_interface.glsl first.

const vec3 kSelectionColour = vec3(0.10, 0.55, 1.00);
const vec3 kHoverColour = vec3(1.00, 0.85, 0.30);

bool isSelected(int id) {
  int lo = 0;
  int hi = int(selectedIds.count) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int v = selectedIds.ids[mid];
    if (v == id) return true;
    if (v < id) lo = mid + 1; else hi = mid - 1;
  }
  return false;
}

// Writes the four main-pass outputs of a product fragment; hidden products never reach it (the
// vertex stage culls them). Faces are lit from both sides: the meshes are drawn without culling
// and their winding is not trusted. Never discards, so that the depth test runs first.
void shadeProduct(vec3 viewNormal, vec3 viewPosition, vec3 colour, int productId, int faceGroup,
                  bool lookUpSelection, out vec4 outColour, out int outPick, out vec4 outNormal,
                  out int outFaceIsland) {
  vec3 n = normalize(viewNormal);
  // The triangle's own normal, turned toward the eye (the view-space origin).
  vec3 face = cross(dFdx(viewPosition), dFdy(viewPosition));
  if (dot(face, viewPosition) > 0.0) face = -face;
  float lambert = abs(dot(n, normalize(frame.lightDirView.xyz)));
  vec3 lit = colour * (frame.ambient.rgb + frame.diffuse * lambert);
  if (lookUpSelection && productId != 0 && isSelected(productId)) lit = mix(lit, kSelectionColour, 0.65);
  if (productId != 0 && productId == frame.hoveredExpressId) lit = mix(lit, kHoverColour, 0.35);
  outColour = vec4(lit, 1.0);
  outPick = productId;
  // On the viewer's side of the triangle, so that both sides of a face compare alike in the edge
  // composite. Decided by the triangle, not by the smooth normal: near the outline of a curved
  // surface the smooth normal turns away from the eye inside triangles that face it, and flipping
  // it there would break the surface in two and draw a second outline just inside the first.
  const bool fromBehind = dot(face, face) > 0.0 ? dot(n, face) < 0.0 : n.z < 0.0;
  outNormal = vec4(fromBehind ? -n : n, 1.0);
  outFaceIsland = faceGroup;
}
