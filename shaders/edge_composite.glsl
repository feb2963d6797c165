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

// Whether the pixel owns the outline towards a neighbour of another product: the nearer side,
// so that the outline is one pixel wide. Where the two surfaces meet between the pixels (an
// inside corner such as a pane against its reveal, or the rim of a basin) their depths differ
// only by each surface's own slope over the pixel and by the products' depth offsets
// (product_depth.glsl), and which side is nearer depends on where the junction crosses each
// pixel: taken as it comes, the outline would hop from side to side along the junction and look
// dashed. Depths that agree within that precision go to the side with the greater pick id, the
// same along the whole junction. `mineStep` and `otherStep` are the two surfaces' depth steps
// over one pixel, measured away from the junction; a background pixel (depth 0) never ties.
bool ownsProductOutline(float mine, float other, int mineId, int otherId, float mineStep, float otherStep) {
  bool meet = mine > 0.0 && other > 0.0 &&
              abs(mine - other) <= mineStep + otherStep + 4e-5 * max(mine, other);
  return meet ? mineId > otherId : !(mine + 1e-7 < other);
}

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 colour = texelFetch(sceneColour, p, 0);
  ivec2 size = textureSize(sceneColour, 0);
  // In opposite pairs: offsets[k ^ 1] is the opposite of offsets[k].
  const ivec2 offsets[4] = ivec2[4](ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));

  // Normals and face islands are single-sampled: their test is the same for every sample.
  vec4 n = texelFetch(normals, p, 0);
  int island = texelFetch(faceIslands, p, 0).r;
  ivec2 q[4];
  ivec2 beyond[4]; // the neighbour's own neighbour, away from p
  bool surfaceBreaks[4];
  for (int k = 0; k < 4; ++k) {
    q[k] = clamp(p + offsets[k], ivec2(0), size - 1);
    beyond[k] = clamp(p + 2 * offsets[k], ivec2(0), size - 1);
    vec4 nq = texelFetch(normals, q[k], 0);
    bool otherIsland = texelFetch(faceIslands, q[k], 0).r != island;
    float facing = dot(n.xyz, nq.xyz);
    surfaceBreaks[k] = n.w > 0.0 && nq.w > 0.0 && ((otherIsland && facing < 0.95) || facing < 0.6);
  }

  float edge = 0.0;
  for (int s = 0; s < SAMPLES; ++s) {
    float d = depthAt(p, s);
    int id = pickAt(p, s);
    float dq[4], dBeyond[4];
    int idq[4], idBeyond[4];
    for (int k = 0; k < 4; ++k) {
      dq[k] = depthAt(q[k], s);
      idq[k] = pickAt(q[k], s);
      dBeyond[k] = depthAt(beyond[k], s);
      idBeyond[k] = pickAt(beyond[k], s);
    }
    bool onEdge = false;
    for (int k = 0; k < 4; ++k) {
      bool otherProduct = idq[k] != id;
      // An outline belongs to the nearer side, so that it is one pixel wide; between products
      // whose surfaces meet, to the side ownsProductOutline picks. On background (depth 0) only
      // a change of product id makes one. Within one product the nearer side keeps it.
      float mineStep = idq[k ^ 1] == id ? abs(d - dq[k ^ 1]) : 0.0;
      float otherStep = idBeyond[k] == idq[k] ? abs(dq[k] - dBeyond[k]) : 0.0;
      bool nearerSide = otherProduct ? ownsProductOutline(d, dq[k], id, idq[k], mineStep, otherStep)
                                     : !(d + 1e-7 < dq[k]);
      bool geometryBreaks = d > 0.0 && (depthBreaks(d, dq[k]) || surfaceBreaks[k]);
      onEdge = onEdge || (nearerSide && (otherProduct || geometryBreaks));
    }
    edge += onEdge ? 1.0 : 0.0;
  }
  edge /= float(SAMPLES);
  colour.rgb *= 1.0 - composite.edgeStrength * edge;
  outColour = vec4(colour.rgb, 1.0);
}
