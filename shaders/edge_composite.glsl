// The edge composite: the scene colour, darkened where the pick id, the face island, the normal
// or the depth changes between neighbouring pixels. Needs `depthAt` and `pickAt` (per sample)
// and SAMPLES from the including shader.
//
// Written without early exits: the rasteriser shades pixels in groups and runs every branch any
// of them takes, so each texel is fetched once, up front, and the tests are combined after.

layout(set = 0, binding = 0) uniform sampler2D sceneColour;
layout(set = 0, binding = 2) uniform sampler2D normals;
layout(set = 0, binding = 4) uniform isampler2D faceIslands;

layout(push_constant) uniform CompositeConstants {
  float edgeStrength;
} composite;

layout(location = 0) out vec4 outColour;

// Reverse Z stores about near / distance, so a relative change of depth is a relative change of
// distance, the same at every range.
bool depthBreaks(float mine, float other) {
  return mine > other && (mine - other) > 0.04 * mine;
}

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 colour = texelFetch(sceneColour, p, 0);
  ivec2 size = textureSize(sceneColour, 0);
  const ivec2 offsets[4] = ivec2[4](ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));

  // Normals and face islands are single-sampled: their test is the same for every sample.
  vec4 n = texelFetch(normals, p, 0);
  int island = texelFetch(faceIslands, p, 0).r;
  ivec2 q[4];
  bool surfaceBreaks[4];
  for (int k = 0; k < 4; ++k) {
    q[k] = clamp(p + offsets[k], ivec2(0), size - 1);
    vec4 nq = texelFetch(normals, q[k], 0);
    bool otherIsland = texelFetch(faceIslands, q[k], 0).r != island;
    float facing = dot(n.xyz, nq.xyz);
    surfaceBreaks[k] = n.w > 0.0 && nq.w > 0.0 && ((otherIsland && facing < 0.95) || facing < 0.6);
  }

  float edge = 0.0;
  for (int s = 0; s < SAMPLES; ++s) {
    float d = depthAt(p, s);
    int id = pickAt(p, s);
    bool onEdge = false;
    for (int k = 0; k < 4; ++k) {
      float dq = depthAt(q[k], s);
      bool otherProduct = pickAt(q[k], s) != id;
      // An outline belongs to the nearer side, so that it is one pixel wide. On background
      // (depth 0) only a change of product id makes one.
      bool nearerSide = !(d + 1e-7 < dq);
      bool geometryBreaks = d > 0.0 && (depthBreaks(d, dq) || surfaceBreaks[k]);
      onEdge = onEdge || (nearerSide && (otherProduct || geometryBreaks));
    }
    edge += onEdge ? 1.0 : 0.0;
  }
  edge /= float(SAMPLES);
  colour.rgb *= 1.0 - composite.edgeStrength * edge;
  outColour = vec4(colour.rgb, 1.0);
}
