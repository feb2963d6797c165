#version 450
#extension GL_GOOGLE_include_directive : require
// Product meshes (mesh.frag) and the grid and axis lines (grid.frag).

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec3 inColour;
layout(location = 3) in int inProductId;
layout(location = 4) in int inFaceGroup;

layout(set = 0, binding = 0) uniform FrameBlock {
  mat4 view;
  mat4 projection;
  vec4 lightDirView;
  vec4 ambient;
  float diffuse;
  int hoveredExpressId;
} frame;

#include "hidden_ids.glsl"
#include "product_depth.glsl"

layout(push_constant) uniform DrawConstants {
  mat4 model;
  float flag;
  int selectionLookup;
} draw;

layout(location = 0) out vec3 outViewNormal;
layout(location = 1) out vec3 outColour;
layout(location = 2) flat out int outProductId;
layout(location = 3) flat out int outFaceGroup;
layout(location = 4) out vec3 outViewPosition;

void main() {
  if (isHidden(inProductId)) {
    gl_Position = kHiddenPosition;
    outViewNormal = vec3(0.0);
    outColour = vec3(0.0);
    outProductId = 0;
    outFaceGroup = 0;
    outViewPosition = vec3(0.0);
    return;
  }
  mat4 modelView = frame.view * draw.model;
  const vec4 viewPosition = modelView * vec4(inPosition, 1.0);
  gl_Position = withProductDepth(frame.projection * viewPosition, inProductId);
  outViewNormal = mat3(modelView) * inNormal;
  outColour = inColour;
  outProductId = inProductId;
  outFaceGroup = inFaceGroup;
  outViewPosition = viewPosition.xyz;
}
