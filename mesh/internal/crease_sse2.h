#pragma once
// The lanes of the SSE2 path, for the fan kernels of internal/crease_fans.h: the same answers as
// PlainLanes, four items at a time, and the sums of a smooth ring four corners at a time. Also
// included by the AVX2 path (the box of its placing); every function here is inlined, so that no
// copy built for AVX2 stands in for the SSE2 path's.

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>

#include "mesh/internal/crease_fans.h"
#include "mesh/view_geometry.h"

namespace mesh {

struct Sse2Lanes {
  [[gnu::always_inline]] static std::uint32_t facesAt(const SmallFanCorners& corners, std::uint32_t w) {
    std::uint32_t bits = 0;
    const __m128i key = _mm_set1_epi32(static_cast<int>(w));
    for (std::uint32_t k = 0; k < corners.blocks; ++k) {
      const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(corners.prev) + k);
      const __m128i q = _mm_load_si128(reinterpret_cast<const __m128i*>(corners.next) + k);
      const __m128i hit = _mm_or_si128(_mm_cmpeq_epi32(p, key), _mm_cmpeq_epi32(q, key));
      bits |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(hit))) << (4 * k);
    }
    return bits;
  }

  // Reads whole blocks of four: the fan's corners are followed by kFanPadding readable entries.
  template <typename Mask>
  [[gnu::always_inline]] static Mask oddFaces(const std::uint32_t* prev, const std::uint32_t* next, std::uint32_t v,
                                              std::uint32_t size) {
    Mask odd = 0;
    const __m128i self = _mm_set1_epi32(static_cast<int>(v));
    for (std::uint32_t k = 0; k < (size + 3) / 4; ++k) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev) + k);
      const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next) + k);
      const __m128i bad =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(p, q), _mm_cmpeq_epi32(p, self)), _mm_cmpeq_epi32(q, self));
      odd |= static_cast<Mask>(_mm_movemask_ps(_mm_castsi128_ps(bad))) << (4 * k);
    }
    return odd;
  }

  // The usual sizes keep the previous corners in registers.
  template <std::uint32_t Size, typename Mask>
  class PrevCorners {
  public:
    [[gnu::always_inline]] PrevCorners(const std::uint32_t* prev, std::uint32_t size)
        : prev_(prev), blocks_((size + 3) / 4) {
      if constexpr (kHeld) {
        low_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev));
        if constexpr (Size > 4) high_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev) + 1);
      }
    }
    [[gnu::always_inline]] Mask facesWith(std::uint32_t w) const {
      Mask bits = 0;
      const __m128i key = _mm_set1_epi32(static_cast<int>(w));
      if constexpr (kHeld) {
        bits = static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(low_, key))));
        if constexpr (Size > 4) {
          bits |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(high_, key)))) << 4;
        }
      } else {
        for (std::uint32_t k = 0; k < blocks_; ++k) {
          const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev_) + k);
          bits |= static_cast<Mask>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(p, key)))) << (4 * k);
        }
      }
      return bits;
    }

  private:
    static constexpr bool kHeld = Size != 0 && Size <= 8;
    const std::uint32_t* prev_;
    std::uint32_t blocks_;
    __m128i low_ = _mm_setzero_si128(), high_ = _mm_setzero_si128();
  };

  // The corner normals of a ring fan without a sharp edge, as writeRingNormals writes them, for
  // four corners at once: lane i sums the normals in corner i's own order (itself, then the faces
  // t before and t after it, t = 1, 2, ..., and with an even count the face opposite), so the
  // sums and their normalising are the same operations, in the same order, as one corner at a
  // time. `nx`, `ny` and `nz` hold the ring's normals twice over, in walking order, with four
  // readable lanes past the end.
  template <std::uint32_t Size>
  [[gnu::always_inline]] static bool writeSmoothRing(std::uint32_t size, const float* nx, const float* ny,
                                                     const float* nz, const std::uint32_t* cornerOf,
                                                     const std::uint32_t* ring, Vec3* out) {
    if constexpr (Size != 0) size = Size;
    const __m128 tiny = _mm_set1_ps(1e-8f), one = _mm_set1_ps(1.0f);
    for (std::uint32_t i0 = 0; i0 < size; i0 += 4) {
      const __m128 ownX = _mm_loadu_ps(nx + i0), ownY = _mm_loadu_ps(ny + i0), ownZ = _mm_loadu_ps(nz + i0);
      __m128 x = _mm_add_ps(_mm_setzero_ps(), ownX);
      __m128 y = _mm_add_ps(_mm_setzero_ps(), ownY);
      __m128 z = _mm_add_ps(_mm_setzero_ps(), ownZ);
#pragma GCC unroll 8
      for (std::uint32_t t = 1; 2 * t < size; ++t) {
        x = _mm_add_ps(x, _mm_loadu_ps(nx + i0 + size - t));
        y = _mm_add_ps(y, _mm_loadu_ps(ny + i0 + size - t));
        z = _mm_add_ps(z, _mm_loadu_ps(nz + i0 + size - t));
        x = _mm_add_ps(x, _mm_loadu_ps(nx + i0 + t));
        y = _mm_add_ps(y, _mm_loadu_ps(ny + i0 + t));
        z = _mm_add_ps(z, _mm_loadu_ps(nz + i0 + t));
      }
      if (size % 2 == 0) {
        x = _mm_add_ps(x, _mm_loadu_ps(nx + i0 + size / 2));
        y = _mm_add_ps(y, _mm_loadu_ps(ny + i0 + size / 2));
        z = _mm_add_ps(z, _mm_loadu_ps(nz + i0 + size / 2));
      }
      // cornerNormalOf: length(sum) > 1e-8f ? sum * (1 / length(sum)) : own
      const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
      const __m128 keep = _mm_cmpgt_ps(len, tiny);
      const __m128 inv = _mm_div_ps(one, len);
      const auto pick = [&keep](__m128 scaled, __m128 own) {
        return _mm_or_ps(_mm_and_ps(keep, scaled), _mm_andnot_ps(keep, own));
      };
      alignas(16) float rx[4], ry[4], rz[4];
      _mm_store_ps(rx, pick(_mm_mul_ps(x, inv), ownX));
      _mm_store_ps(ry, pick(_mm_mul_ps(y, inv), ownY));
      _mm_store_ps(rz, pick(_mm_mul_ps(z, inv), ownZ));
      const std::uint32_t lanes = size - i0 < 4 ? size - i0 : 4;
      for (std::uint32_t l = 0; l < lanes; ++l) out[cornerOf[ring[i0 + l]]] = {rx[l], ry[l], rz[l]};
    }
    return true;
  }
};

// A box grown point by point in four float lanes (the last unused), min and max as the strict
// comparisons of Aabb::expand: a lane takes the point's coordinate only when strictly beyond it.
class BoxLanes {
public:
  [[gnu::always_inline]] explicit BoxLanes(const Aabb& box)
      : low_(_mm_set_ps(0.0f, box.minZ, box.minY, box.minX)), high_(_mm_set_ps(0.0f, box.maxZ, box.maxY, box.maxX)) {}
  // Grows the box by the first three lanes of `point`.
  [[gnu::always_inline]] void grow(__m128 point) {
    low_ = _mm_min_ps(point, low_);
    high_ = _mm_max_ps(point, high_);
  }
  [[gnu::always_inline]] Aabb box() const {
    alignas(16) float lows[4], highs[4];
    _mm_store_ps(lows, low_);
    _mm_store_ps(highs, high_);
    Aabb box;
    box.minX = lows[0], box.minY = lows[1], box.minZ = lows[2];
    box.maxX = highs[0], box.maxY = highs[1], box.maxZ = highs[2];
    return box;
  }

private:
  __m128 low_, high_;
};

} // namespace mesh
