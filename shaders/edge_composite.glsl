// The edge composite: the scene colour, darkened where the pick id, the face island, the normal
// or the depth changes between neighbouring pixels. Needs `depthAt` and `pickAt` (per sample)
// and SAMPLES from the including shader.

layout(set = 0, binding = 0) uniform sampler2D sceneColour;
layout(set = 0, binding = 2) uniform sampler2D normals;
layout(set = 0, binding = 4) uniform isampler2D faceIslands;

layout(push_constant) uniform CompositeConstants {
  float edgeStrength;
  int showEdges;
} composite;

layout(location = 0) out vec4 outColour;

// Reverse Z stores about near / distance, so a relative change of depth is a relative change of
// distance, the same at every range.
bool depthBreaks(float mine, float other) {
  return mine > other && (mine - other) > 0.04 * mine;
}

float edgeAt(ivec2 p, ivec2 size, int s) {
  const ivec2 offsets[4] = ivec2[4](ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));
  float d = depthAt(p, s);
  int id = pickAt(p, s);
  vec4 n = texelFetch(normals, p, 0);
  int island = texelFetch(faceIslands, p, 0).r;
  for (int k = 0; k < 4; ++k) {
    ivec2 q = clamp(p + offsets[k], ivec2(0), size - 1);
    float dq = depthAt(q, s);
    // An outline belongs to the nearer side, so that it is one pixel wide.
    if (d + 1e-7 < dq) continue;
    if (pickAt(q, s) != id) return 1.0;
    if (d <= 0.0) continue; // background on both sides
    if (depthBreaks(d, dq)) return 1.0;
    vec4 nq = texelFetch(normals, q, 0);
    if (n.w > 0.0 && nq.w > 0.0) {
      if (texelFetch(faceIslands, q, 0).r != island && dot(n.xyz, nq.xyz) < 0.95) return 1.0;
      if (dot(n.xyz, nq.xyz) < 0.6) return 1.0;
    }
  }
  return 0.0;
}

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 colour = texelFetch(sceneColour, p, 0);
  if (composite.showEdges != 0) {
    ivec2 size = textureSize(sceneColour, 0);
    float edge = 0.0;
    for (int s = 0; s < SAMPLES; ++s) edge += edgeAt(p, size, s);
    edge /= float(SAMPLES);
    colour.rgb *= 1.0 - composite.edgeStrength * edge;
  }
  outColour = vec4(colour.rgb, 1.0);
}
