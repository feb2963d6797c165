#version 450

layout(push_constant) uniform GizmoConstants {
  vec4 colour;
  vec2 origin;
  vec2 tip;
  float halfWidth;
  int unused;
} gizmo;

layout(location = 0) out vec4 outColour;

void main() { outColour = gizmo.colour; }
