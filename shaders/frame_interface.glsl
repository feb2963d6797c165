// The main descriptor set as the fragment stage sees it: the frame uniform block and the selected
// express ids, ascending behind their count. The hidden ids (binding 2) are read by the vertex
// stage (hidden_ids.glsl).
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
