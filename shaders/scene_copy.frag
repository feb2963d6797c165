#version 450
// The composite without outlines: the resolved scene colour, opaque, into the swapchain image.

layout(set = 0, binding = 0) uniform sampler2D sceneColour;

layout(location = 0) out vec4 outColour;

void main() {
  outColour = vec4(texelFetch(sceneColour, ivec2(gl_FragCoord.xy), 0).rgb, 1.0);
}
