// The main descriptor set: the frame uniform block and the selected and hidden express ids,
// each list ascending behind its count.
layout(set = 0, binding = 0) uniform FrameBlock {
  mat4 view;
  mat4 projection;
  vec4 lightDirView;
  vec4 ambient;
  float diffuse;
  int hoveredExpressId;
} frame;

layout(std430, set = 0, binding = 1) readonly buffer SelectedIds {
  uint count;
  int ids[];
} selectedIds;

layout(std430, set = 0, binding = 2) readonly buffer HiddenIds {
  uint count;
  int ids[];
} hiddenIds;
