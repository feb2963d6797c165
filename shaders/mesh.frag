#version 450
#extension GL_GOOGLE_include_directive : require
#include "frame_interface.glsl"
#include "mesh_shading.glsl"

layout(push_constant) uniform DrawConstants {
  mat4 model;
  float flag;
  int selectionLookup;
} draw;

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
  shadeProduct(inViewNormal, inViewPosition, inColour, inProductId, inFaceGroup, draw.selectionLookup != 0,
               outColour, outPick, outNormal, outFaceIsland);
}
