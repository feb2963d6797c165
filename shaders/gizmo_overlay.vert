#version 450
// One axis of the pivot gizmo: six vertices make a band of the given half width from the origin
// to the tip, in normalised device coordinates.

layout(push_constant) uniform GizmoConstants {
  vec4 colour;
  vec2 origin;
  vec2 tip;
  float halfWidth;
  int unused;
} gizmo;

void main() {
  vec2 along = gizmo.tip - gizmo.origin;
  float len = length(along);
  vec2 across = len > 1e-6 ? vec2(-along.y, along.x) / len * gizmo.halfWidth : vec2(0.0);
  const vec2 corners[6] = vec2[6](vec2(0, -1), vec2(0, 1), vec2(1, 1), vec2(0, -1), vec2(1, 1), vec2(1, -1));
  vec2 c = corners[gl_VertexIndex];
  gl_Position = vec4(gizmo.origin + along * c.x + across * c.y, 0.0, 1.0);
}
