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
// same along the whole junction.
//
// `mineStep` is the change of this surface's depth over one pixel towards the neighbour,
// `otherStep` the change of the neighbour's surface over one pixel away from this pixel, both
// measured away from the junction (reverse-Z depth is linear across a plane in screen space).
// The surfaces meet between the two pixels when, extended, they cross there: then the depth
// difference lies between the two steps' negations, whatever the crossing's position. Bounding
// it by the steps' sizes alone took in an object standing a little in front of a surface whose
// own slope is steep (a cistern's top edge against the wall behind, seen from above): as the
// silhouette crossed the pixels at other positions, some pixels passed for a junction and the
// outline hopped to the surface behind, a dashed silhouette. A background pixel (depth 0) never
// ties.
bool ownsProductOutline(float mine, float other, int mineId, int otherId, float mineStep, float otherStep) {
  float slack = 4e-5 * max(mine, other);
  float diff = mine - other;
  bool meet = mine > 0.0 && other > 0.0 && diff >= min(-mineStep, -otherStep) - slack &&
              diff <= max(-mineStep, -otherStep) + slack;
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

  // First the tests of each sample; the surface test is applied after, once it is known whether
  // this pixel owns the outline towards another product in the neighbour.
  bool nearerSide[SAMPLES][4], otherProduct[SAMPLES][4], depthJump[SAMPLES][4];
  bool foreground[SAMPLES];
  bool touchesOther[4] = bool[4](false, false, false, false);
  bool ownsTowards[4] = bool[4](false, false, false, false);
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
    foreground[s] = d > 0.0;
    for (int k = 0; k < 4; ++k) {
      otherProduct[s][k] = idq[k] != id;
      // An outline belongs to the nearer side, so that it is one pixel wide; between products
      // whose surfaces meet, to the side ownsProductOutline picks. On background (depth 0) only
      // a change of product id makes one. Within one product the nearer side keeps it.
      float mineStep = idq[k ^ 1] == id ? d - dq[k ^ 1] : 0.0;
      float otherStep = idBeyond[k] == idq[k] ? dBeyond[k] - dq[k] : 0.0;
      nearerSide[s][k] = otherProduct[s][k] ? ownsProductOutline(d, dq[k], id, idq[k], mineStep, otherStep)
                                            : !(d + 1e-7 < dq[k]);
      depthJump[s][k] = depthBreaks(d, dq[k]);
      touchesOther[k] = touchesOther[k] || otherProduct[s][k];
      ownsTowards[k] = ownsTowards[k] || (otherProduct[s][k] && nearerSide[s][k]);
    }
  }

  // On the 4x plan a neighbour texel that the outline between two products crosses holds the
  // mean of their normals, which matches neither surface, so the surface test finds a crease
  // beside it. On the side that owns that outline this only widens it, as along an inside corner;
  // on the other side it drew a false crease beside some texels of a silhouette and none beside
  // others, which showed as dashes on the surface behind an object. That side keeps the depth
  // test alone towards such a texel.
  bool trustSurface[4];
  for (int k = 0; k < 4; ++k) trustSurface[k] = surfaceBreaks[k] && (ownsTowards[k] || !touchesOther[k]);

  float edge = 0.0;
  for (int s = 0; s < SAMPLES; ++s) {
    bool onEdge = false;
    for (int k = 0; k < 4; ++k) {
      bool geometryBreaks = foreground[s] && (depthJump[s][k] || trustSurface[k]);
      onEdge = onEdge || (nearerSide[s][k] && (otherProduct[s][k] || geometryBreaks));
    }
    edge += onEdge ? 1.0 : 0.0;
  }
  edge /= float(SAMPLES);
  colour.rgb *= 1.0 - composite.edgeStrength * edge;
  outColour = vec4(colour.rgb, 1.0);
}
