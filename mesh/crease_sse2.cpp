// The SSE2 path of the crease split: the fan kernels in Sse2Lanes, and placing with the normals'
// x and y in two lanes of double and the box in four float lanes. Every x86-64 processor has it.
#include <cstddef>
#include <cstdint>

#include "mesh/internal/crease_fans.h"
#include "mesh/internal/crease_paths.h"
#include "mesh/internal/crease_sse2.h"

namespace mesh {

void splitFansSse2(std::size_t first, std::size_t last, const FanMesh& mesh, const SharpTest& sharpTest,
                   float joinLimit, FanScratch& scratch, Vec3* out, FaceJoins& join) {
  splitFansIn<Sse2Lanes>(first, last, mesh, sharpTest, joinLimit, scratch, out, join);
}

void splitFanSse2(std::uint32_t v, const FanMesh& mesh, const SharpTest& sharpTest, float joinLimit,
                  FanScratch& scratch, Vec3* out, FaceJoins& join) {
  if (!splitSmallFan<Sse2Lanes>(v, mesh, sharpTest, joinLimit, out, join)) {
    splitFan(v, mesh, sharpTest, joinLimit, scratch, out, join);
  }
}

Aabb placeCornersSse2(const CornerPlacement& job, Aabb box) {
  const Mat4d& m = *job.m;
  // The same products and sums in the same order as one at a time.
  const __m128d c0 = _mm_set_pd(m[1], m[0]), c1 = _mm_set_pd(m[5], m[4]), c2 = _mm_set_pd(m[9], m[8]);
  const double m2 = m[2], m6 = m[6], m10 = m[10];
  BoxLanes lanes(box);
  for (std::size_t f = job.firstFace; f < job.lastFace; ++f) {
    const std::int32_t group = job.groups[f];
    for (std::size_t k = f * 3; k < f * 3 + 3; ++k) {
      const std::uint32_t v = job.indices[k];
      MeshVertex vertex;
      const Vec3 p = job.placed ? job.placed[v - job.low]
                                : placedPoint(m, job.vertices ? job.vertices[v].position : job.positions[v]);
      vertex.position = p;
      const double nx = job.normals[k].x, ny = job.normals[k].y, nz = job.normals[k].z;
      const __m128d xy = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c0, _mm_set1_pd(nx)), _mm_mul_pd(c1, _mm_set1_pd(ny))),
                                    _mm_mul_pd(c2, _mm_set1_pd(nz)));
      alignas(16) float xyFloats[4];
      _mm_store_ps(xyFloats, _mm_cvtpd_ps(xy));
      vertex.normal = {xyFloats[0], xyFloats[1], static_cast<float>(m2 * nx + m6 * ny + m10 * nz)};
      vertex.colour = job.oneColour ? job.colour : job.vertices[v].colour;
      vertex.productId = job.productId;
      vertex.faceGroup = group;
      job.out[k] = vertex;
      lanes.grow(_mm_set_ps(0.0f, p.z, p.y, p.x));
    }
  }
  return lanes.box();
}

} // namespace mesh
