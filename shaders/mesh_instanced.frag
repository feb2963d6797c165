#version 450
#extension GL_GOOGLE_include_directive : require
#include "frame_interface.glsl"
#include "mesh_shading.glsl"

layout(location = 0) in vec3 inViewNormal;
layout(location = 1) in vec3 inColour;
layout(location = 2) flat in int inProductId;
layout(location = 3) flat in int inFaceGroup;
layout(location = 4) in vec3 inViewPosition;

layout(location = 0) out vec4 outColour;
layout(location = 1) out int outPick;
layout(location = 2) out vec4 outNormal;
layout(location = 3) out int outFaceIsland;

void main() {
  // Instanced draws push no constants; an empty selection list makes the lookup free.
  shadeProduct(inViewNormal, inViewPosition, inColour, inProductId, inFaceGroup, selectedIds.count > 0u,
               outColour, outPick, outNormal, outFaceIsland);
}
