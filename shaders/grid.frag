#version 450
// The grid and axis lines: their vertex colour, half transparent, never picked, and no normal or
// face island, so that the edge composite draws no outline around them.

layout(location = 0) in vec3 inViewNormal;
layout(location = 1) in vec3 inColour;
layout(location = 2) flat in int inProductId;
layout(location = 3) flat in int inFaceGroup;

layout(location = 0) out vec4 outColour;
layout(location = 1) out int outPick;
layout(location = 2) out vec4 outNormal;
layout(location = 3) out int outFaceIsland;

void main() {
  outColour = vec4(inColour, 0.6);
  outPick = 0;
  outNormal = vec4(0.0);
  outFaceIsland = 0;
}
