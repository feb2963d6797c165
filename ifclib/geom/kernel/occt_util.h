#pragma once
// Conversions between the kernel's records and OpenCASCADE's value types (internal).

#include <gp_Dir.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

inline gp_Pnt toPnt(const Vec3& p) { return gp_Pnt(p.x, p.y, p.z); }
inline gp_Vec toVec(const Vec3& v) { return gp_Vec(v.x, v.y, v.z); }
inline gp_Dir toDir(const Vec3& v) {
  const Vec3 n = normalized(v);
  return gp_Dir(n.x, n.y, n.z);
}
inline Vec3 fromPnt(const gp_Pnt& p) { return {p.X(), p.Y(), p.Z()}; }
inline Vec3 fromXyz(const gp_XYZ& p) { return {p.X(), p.Y(), p.Z()}; }

// A rigid or uniformly scaled transform as gp_Trsf; throws GeometryError when `m` shears or
// scales unevenly (use gp_GTrsf for those).
[[nodiscard]] gp_Trsf toTrsf(const Matrix4& m);
// True when the linear part is a rotation (possibly mirrored) times one uniform scale.
[[nodiscard]] bool isConformal(const Matrix4& m, double tolerance = 1e-9);

} // namespace ifclib::geom::kernel
