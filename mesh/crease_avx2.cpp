// The AVX2 path of the crease split, built for AVX2 alone (mesh/CMakeLists.txt; no fused
// multiply-add) and taken only where the processor has it: the ring fans of four to eight faces,
// nearly every vertex of a building mesh, and the placing of a product's corners in one colour.
// Every other fan goes to the SSE2 path, out of line.
//
// Everything built here that other files could share would be built for AVX2: this file calls
// no inline function of another header but those always inlined (the rule's, FaceJoins'), and
// keeps its own helpers in the anonymous namespace.
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "mesh/internal/crease_fans.h"
#include "mesh/internal/crease_paths.h"
#include "mesh/internal/crease_rule.h"
#include "mesh/internal/crease_sse2.h"

namespace mesh {
namespace {

// The ring path of splitRingFan for the usual fixed sizes in the eight lanes of AVX2 registers,
// one lane per face of the fan in its own order: the matching, the edges and the corner sums of
// the whole fan at once. Instead of walking the ring, the lanes step round it by the powers of
// the matching (lane a of power k holds the face k steps after face a), so each corner's sum
// takes the faces writeRingNormals adds, in its order: every sum, product, root and quotient is
// the same operation on the same operands, and the normals are the same bit for bit. The faces'
// normals are fetched while the matching is found.

// The sign bits of the eight lanes.
inline std::uint32_t bitsOf(__m256i m) { return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(m))); }

// Lane a of x at the face k steps round the ring from face a.
inline __m256 stepped(__m256 x, __m256i power) { return _mm256_permutevar8x32_ps(x, power); }

// `sum` plus x stepped by `power` in the lanes of `arm`, `sum` unchanged in the others.
inline __m256 addAlongArm(__m256 sum, __m256 x, __m256i power, __m256 arm) {
  return _mm256_blendv_ps(sum, _mm256_add_ps(sum, stepped(x, power)), arm);
}

// The sums (x, y, z) made the normals cornerNormalOf gives: sum / |sum|, or `own` where |sum|
// is at most 1e-8 or `keep` is clear.
inline void normaliseSums(__m256& x, __m256& y, __m256& z, __m256 ownX, __m256 ownY, __m256 ownZ, __m256 keep) {
  const __m256 len =
      _mm256_sqrt_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z)));
  keep = _mm256_and_ps(keep, _mm256_cmp_ps(len, _mm256_set1_ps(1e-8f), _CMP_GT_OQ));
  const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), len);
  x = _mm256_blendv_ps(ownX, _mm256_mul_ps(x, inv), keep);
  y = _mm256_blendv_ps(ownY, _mm256_mul_ps(y, inv), keep);
  z = _mm256_blendv_ps(ownZ, _mm256_mul_ps(z, inv), keep);
}

// out[cornerOf[a]] = lane a of (x, y, z), for the lanes below Size.
template <std::uint32_t Size>
void storeCorners(__m256 x, __m256 y, __m256 z, const std::uint32_t* cornerOf, Vec3* out) {
  const __m256 xy0 = _mm256_unpacklo_ps(x, y), xy1 = _mm256_unpackhi_ps(x, y);
  const __m256 z0 = _mm256_unpacklo_ps(z, z), z1 = _mm256_unpackhi_ps(z, z);
  const __m256 v[4] = {_mm256_shuffle_ps(xy0, z0, _MM_SHUFFLE(1, 0, 1, 0)),
                       _mm256_shuffle_ps(xy0, z0, _MM_SHUFFLE(3, 2, 3, 2)),
                       _mm256_shuffle_ps(xy1, z1, _MM_SHUFFLE(1, 0, 1, 0)),
                       _mm256_shuffle_ps(xy1, z1, _MM_SHUFFLE(3, 2, 3, 2))};
#pragma GCC unroll 8
  for (std::uint32_t a = 0; a < Size; ++a) {
    const __m128 xyz = a < 4 ? _mm256_castps256_ps128(v[a]) : _mm256_extractf128_ps(v[a - 4], 1);
    float* at = &out[cornerOf[a]].x;
    _mm_storel_pi(reinterpret_cast<__m64*>(at), xyz);
    _mm_store_ss(at + 2, _mm_movehl_ps(xyz, xyz));
  }
}

// A ring fan in lanes: per lane a, fan face a's mesh face and normal, and the powers of the
// matching (power[k], k steps round; lanes from Size on stay where they are).
template <std::uint32_t Size>
struct WideRing {
  static_assert(Size >= 4 && Size <= 8, "the fixed sizes, read in one block of eight with the padding");
  static constexpr std::uint32_t kAll = (std::uint32_t{1} << Size) - 1;
  const std::uint32_t* cornerOf = nullptr;
  __m256i iota, lanes, next, faces;
  __m256 nx, ny, nz;
  __m256i power[Size];
};

// Each face's normal read as four floats (the fourth dropped), then turned into lanes: on some
// processors eight such loads are far quicker than a gather.
template <std::uint32_t Size>
void loadNormals(const Vec3* faceNormals, __m256i faces, WideRing<Size>& r) {
  const float* normals = &faceNormals[0].x;
  alignas(32) std::uint32_t offset[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(offset), _mm256_add_epi32(faces, _mm256_add_epi32(faces, faces)));
  __m128 n[8];
#pragma GCC unroll 8
  for (std::uint32_t a = 0; a < 8; ++a) n[a] = a < Size ? _mm_loadu_ps(normals + offset[a]) : _mm_setzero_ps();
  const __m256 n04 = _mm256_insertf128_ps(_mm256_castps128_ps256(n[0]), n[4], 1);
  const __m256 n15 = _mm256_insertf128_ps(_mm256_castps128_ps256(n[1]), n[5], 1);
  const __m256 n26 = _mm256_insertf128_ps(_mm256_castps128_ps256(n[2]), n[6], 1);
  const __m256 n37 = _mm256_insertf128_ps(_mm256_castps128_ps256(n[3]), n[7], 1);
  const __m256 xy01 = _mm256_unpacklo_ps(n04, n15), xy23 = _mm256_unpacklo_ps(n26, n37);
  const __m256 zw01 = _mm256_unpackhi_ps(n04, n15), zw23 = _mm256_unpackhi_ps(n26, n37);
  r.nx = _mm256_shuffle_ps(xy01, xy23, _MM_SHUFFLE(1, 0, 1, 0));
  r.ny = _mm256_shuffle_ps(xy01, xy23, _MM_SHUFFLE(3, 2, 3, 2));
  r.nz = _mm256_shuffle_ps(zw01, zw23, _MM_SHUFFLE(1, 0, 1, 0));
}

// The fan at `v` in lanes; false when it is no ring (as walkRing decides).
template <std::uint32_t Size>
[[nodiscard]] bool loadWideRing(std::uint32_t v, const FanMesh& mesh, WideRing<Size>& r) {
  const std::uint32_t first = mesh.fanStart[v];
  r.cornerOf = mesh.fanCorners + first;
  r.iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  r.lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(Size)), r.iota);
  const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mesh.fanPrev + first));
  r.next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mesh.fanNext + first));
  const __m256i corners = _mm256_maskload_epi32(reinterpret_cast<const int*>(r.cornerOf), r.lanes);
  const __m256i self = _mm256_set1_epi32(static_cast<int>(v));
  // The faces: corner / 3.
  const __m256i magic = _mm256_set1_epi32(static_cast<int>(0xAAAAAAABu));
  const __m256i evenFaces = _mm256_srli_epi64(_mm256_mul_epu32(corners, magic), 33);
  const __m256i oddFaces =
      _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(corners, 32), magic), 33), 32);
  r.faces = _mm256_blend_epi32(evenFaces, oddFaces, 0xAA);
  loadNormals<Size>(mesh.faceNormals, r.faces, r);
  // The vertex at one corner of each face, its two other corners distinct.
  const __m256i odd = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi32(prev, r.next), _mm256_cmpeq_epi32(prev, self)),
                                      _mm256_cmpeq_epi32(r.next, self));
  if ((bitsOf(odd) & WideRing<Size>::kAll) != 0) return false;
  // power[1] = after: the face whose previous corner is a's next one, a itself when none is.
  __m256i count = _mm256_setzero_si256();
  r.power[1] = r.iota;
  alignas(32) std::uint32_t prevOf[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(prevOf), prev);
#pragma GCC unroll 8
  for (std::uint32_t b = 0; b < Size; ++b) {
    const __m256i hit =
        _mm256_and_si256(_mm256_cmpeq_epi32(r.next, _mm256_set1_epi32(static_cast<int>(prevOf[b]))), r.lanes);
    r.power[1] = _mm256_blendv_epi8(r.power[1], _mm256_set1_epi32(static_cast<int>(b)), hit);
    count = _mm256_sub_epi32(count, hit);
  }
  r.power[0] = r.iota;
#pragma GCC unroll 8
  for (std::uint32_t k = 2; k < Size; ++k) r.power[k] = _mm256_permutevar8x32_epi32(r.power[k / 2], r.power[k - k / 2]);
  // One ring through all the faces: no face with two after it (an edge of three faces or more),
  // and no face back at itself in fewer than Size steps. The latter also rules out a face with
  // none after it (it stays where it is) and a face after two others: stepping is then no
  // permutation, and its cycles are shorter than the fan.
  __m256i shortCycle = _mm256_cmpgt_epi32(count, _mm256_set1_epi32(1));
#pragma GCC unroll 8
  for (std::uint32_t k = 1; k < Size; ++k) shortCycle = _mm256_or_si256(shortCycle, _mm256_cmpeq_epi32(r.power[k], r.iota));
  return (bitsOf(shortCycle) & WideRing<Size>::kAll) == 0;
}

// The sharp edges of the ring as bits (edge a between face a and the face after it, towards a's
// next corner), with the joins handed on.
template <std::uint32_t Size>
std::uint32_t markWideEdges(std::uint32_t v, const WideRing<Size>& r, const SharpTest& sharpTest, float joinLimit,
                            FaceJoins& join) {
  constexpr std::uint32_t all = WideRing<Size>::kAll;
  const __m256 d = _mm256_add_ps(
      _mm256_add_ps(_mm256_mul_ps(r.nx, stepped(r.nx, r.power[1])), _mm256_mul_ps(r.ny, stepped(r.ny, r.power[1]))),
      _mm256_mul_ps(r.nz, stepped(r.nz, r.power[1])));
  const auto below = static_cast<std::uint32_t>(
      _mm256_movemask_ps(_mm256_cmp_ps(d, _mm256_set1_ps(sharpTest.below()), _CMP_LT_OQ)));
  const auto above = static_cast<std::uint32_t>(
      _mm256_movemask_ps(_mm256_cmp_ps(d, _mm256_set1_ps(sharpTest.above()), _CMP_GT_OQ)));
  std::uint32_t sharpEdges = below & all;
  if (const std::uint32_t near = ~(below | above) & all; near != 0) {
    alignas(32) float dots[8];
    _mm256_store_ps(dots, d);
    for (std::uint32_t m = near; m != 0; m &= m - 1) {
      const auto a = static_cast<std::uint32_t>(std::countr_zero(m));
      sharpEdges |= static_cast<std::uint32_t>(sharpTest(dots[a])) << a;
    }
  }
  const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i farAbove =
      _mm256_cmpgt_epi32(_mm256_xor_si256(r.next, flip), _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(v)), flip));
  const auto joinEdges = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_and_ps(
                             _mm256_cmp_ps(d, _mm256_set1_ps(joinLimit), _CMP_GT_OQ), _mm256_castsi256_ps(farAbove)))) &
                         all;
  alignas(32) std::uint32_t face[8], faceAfter[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(face), r.faces);
  _mm256_store_si256(reinterpret_cast<__m256i*>(faceAfter), _mm256_permutevar8x32_epi32(r.faces, r.power[1]));
  for (std::uint32_t m = joinEdges; m != 0; m &= m - 1) {
    const auto a = static_cast<std::uint32_t>(std::countr_zero(m));
    join(face[a], faceAfter[a]);
  }
  return sharpEdges;
}

// The corner normals of the ring, as writeRingNormals and Sse2Lanes::writeSmoothRing write them.
template <std::uint32_t Size>
void writeWideNormals(const WideRing<Size>& r, std::uint32_t sharpEdges, Vec3* out) {
  constexpr std::uint32_t all = WideRing<Size>::kAll;
  const __m256 zero = _mm256_setzero_ps();
  __m256 x = _mm256_add_ps(zero, r.nx), y = _mm256_add_ps(zero, r.ny), z = _mm256_add_ps(zero, r.nz);
  if (sharpEdges == 0) {
    // Each corner sums itself, then the faces t before and t after it, and with an even count
    // the face opposite.
#pragma GCC unroll 8
    for (std::uint32_t t = 1; 2 * t < Size; ++t) {
      x = _mm256_add_ps(x, stepped(r.nx, r.power[Size - t]));
      y = _mm256_add_ps(y, stepped(r.ny, r.power[Size - t]));
      z = _mm256_add_ps(z, stepped(r.nz, r.power[Size - t]));
      x = _mm256_add_ps(x, stepped(r.nx, r.power[t]));
      y = _mm256_add_ps(y, stepped(r.ny, r.power[t]));
      z = _mm256_add_ps(z, stepped(r.nz, r.power[t]));
    }
    if constexpr (Size % 2 == 0) {
      x = _mm256_add_ps(x, stepped(r.nx, r.power[Size / 2]));
      y = _mm256_add_ps(y, stepped(r.ny, r.power[Size / 2]));
      z = _mm256_add_ps(z, stepped(r.nz, r.power[Size / 2]));
    }
    normaliseSums(x, y, z, r.nx, r.ny, r.nz, _mm256_castsi256_ps(r.lanes));
    storeCorners<Size>(x, y, z, r.cornerOf, out);
    return;
  }
  // A corner on a sharp edge keeps its face's normal, the others sum along their two arms, each
  // running out at the nearest sharp edge on its side, taking turns, the backward one first. The
  // forward arm of lane a holds while the edges of a and of the t - 1 faces after it are
  // unsharp, the backward one while those of the t faces before it are.
  const __m256i laneBit = _mm256_sllv_epi32(_mm256_set1_epi32(1), r.iota);
  const __m256 unsharp = _mm256_castsi256_ps(_mm256_cmpeq_epi32(
      _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(~sharpEdges & all)), laneBit), laneBit));
  __m256 forward = unsharp, backward = stepped(unsharp, r.power[Size - 1]);
  const __m256 inner = _mm256_and_ps(forward, backward);
  const auto innerBits = static_cast<std::uint32_t>(_mm256_movemask_ps(inner)) & all;
  if (innerBits == 0) {
    storeCorners<Size>(r.nx, r.ny, r.nz, r.cornerOf, out);
    return;
  }
  for (std::uint32_t t = 1; t < Size; ++t) {
    x = addAlongArm(x, r.nx, r.power[Size - t], backward);
    y = addAlongArm(y, r.ny, r.power[Size - t], backward);
    z = addAlongArm(z, r.nz, r.power[Size - t], backward);
    x = addAlongArm(x, r.nx, r.power[t], forward);
    y = addAlongArm(y, r.ny, r.power[t], forward);
    z = addAlongArm(z, r.nz, r.power[t], forward);
    backward = _mm256_and_ps(backward, stepped(unsharp, r.power[Size - 1 - t]));
    forward = _mm256_and_ps(forward, stepped(unsharp, r.power[t]));
    if ((static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_or_ps(forward, backward))) & innerBits) == 0) break;
  }
  normaliseSums(x, y, z, r.nx, r.ny, r.nz, inner);
  storeCorners<Size>(x, y, z, r.cornerOf, out);
}

template <std::uint32_t Size>
[[nodiscard]] bool splitRingFanWide(std::uint32_t v, const FanMesh& mesh, const SharpTest& sharpTest, float joinLimit,
                                    Vec3* out, FaceJoins& join) {
  WideRing<Size> r;
  if (!loadWideRing<Size>(v, mesh, r)) return false;
  writeWideNormals<Size>(r, markWideEdges<Size>(v, r, sharpTest, joinLimit, join), out);
  return true;
}

} // namespace

void splitFansAvx2(std::size_t first, std::size_t last, const FanMesh& mesh, const SharpTest& sharpTest,
                   float joinLimit, FanScratch& scratch, Vec3* out, FaceJoins& join) {
  for (std::size_t v = first; v < last; ++v) {
    const auto vertex = static_cast<std::uint32_t>(v);
    bool done = false;
    switch (mesh.fanStart[v + 1] - mesh.fanStart[v]) {
    case 4: done = splitRingFanWide<4>(vertex, mesh, sharpTest, joinLimit, out, join); break;
    case 5: done = splitRingFanWide<5>(vertex, mesh, sharpTest, joinLimit, out, join); break;
    case 6: done = splitRingFanWide<6>(vertex, mesh, sharpTest, joinLimit, out, join); break;
    case 7: done = splitRingFanWide<7>(vertex, mesh, sharpTest, joinLimit, out, join); break;
    case 8: done = splitRingFanWide<8>(vertex, mesh, sharpTest, joinLimit, out, join); break;
    default: break;
    }
    if (!done) splitFanSse2(vertex, mesh, sharpTest, joinLimit, scratch, out, join);
  }
}

// The corners placed as placeCornersSse2 places them, for positions placed once per vertex and
// one colour (else the SSE2 path places them): the normal by m's 3x3 part in four lanes of
// double, the same products and sums in the same order, the vertex written in three stores of
// four floats (the last two overlapping by one float) and the box grown as there. `placed` and
// `normals` have one more readable entry: each is read as four floats.
Aabb placeCornersAvx2(const CornerPlacement& job, Aabb box) {
  if (!job.placed || !job.oneColour) return placeCornersSse2(job, box);
  const Mat4d& m = *job.m;
  const __m256d c0 = _mm256_setr_pd(m[0], m[1], m[2], 0.0), c1 = _mm256_setr_pd(m[4], m[5], m[6], 0.0),
                c2 = _mm256_setr_pd(m[8], m[9], m[10], 0.0);
  const __m128 colours = _mm_setr_ps(job.colour.x, job.colour.y, job.colour.z, 0.0f);
  const __m128i tail =
      _mm_castps_si128(_mm_setr_ps(job.colour.y, job.colour.z, std::bit_cast<float>(job.productId), 0.0f));
  BoxLanes lanes(box);
  for (std::size_t f = job.firstFace; f < job.lastFace; ++f) {
    const __m128 last = _mm_castsi128_ps(_mm_insert_epi32(tail, job.groups[f], 3)); // colour y, z, id, group
    for (std::size_t k = f * 3; k < f * 3 + 3; ++k) {
      const __m128 p = _mm_loadu_ps(&job.placed[job.indices[k] - job.low].x);
      const __m256d n = _mm256_cvtps_pd(_mm_loadu_ps(&job.normals[k].x));
      const __m256d turned =
          _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c0, _mm256_permute4x64_pd(n, 0x00)),
                                      _mm256_mul_pd(c1, _mm256_permute4x64_pd(n, 0x55))),
                        _mm256_mul_pd(c2, _mm256_permute4x64_pd(n, 0xAA)));
      const __m128 normal = _mm256_cvtpd_ps(turned);
      float* to = &job.out[k].position.x;
      _mm_storeu_ps(to, _mm_insert_ps(p, normal, 0x30));                                // position, normal x
      _mm_storeu_ps(to + 4, _mm_shuffle_ps(normal, colours, _MM_SHUFFLE(1, 0, 2, 1))); // normal y, z, colour x, y
      _mm_storeu_ps(to + 7, last);
      lanes.grow(p);
    }
  }
  return lanes.box();
}

} // namespace mesh
