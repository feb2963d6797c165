#pragma once
// Tapered swept solids: the cross section changes linearly from a start profile to an end
// profile along the sweep (IFC's IfcExtrudedAreaSolidTapered and IfcRevolvedAreaSolidTapered).
//
// `start` and `end` pair up by index (a composite profile part by part), and each pair must have
// the same number of voids; the i-th void of one is lofted to the i-th void of the other. Each
// function throws GeometryError when the sections do not pair up or OpenCASCADE fails.

#include <vector>

#include <TopoDS_Shape.hxx>

#include "ifclib/geom/kernel/profile.h"
#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

// `start` in the XY plane of the position's frame, `end` in the parallel plane reached by moving
// that plane by `depth` along `direction` (need not be unit, must not lie in the XY plane).
// Boundaries with the same number of edges are joined edge to edge by ruled faces (exact for
// lines and conics); others are matched by OpenCASCADE, which splits edges to pair them up.
[[nodiscard]] TopoDS_Shape extrudeTapered(const std::vector<Profile>& start, const std::vector<Profile>& end,
                                          const Vec3& direction, double depth,
                                          const Matrix4& position = Matrix4::identity());

// `start` turned by `angle` (|angle| <= 2 pi) about the axis through `axisOrigin` along
// `axisDirection`, changing into `end`, which lies in the plane reached at `angle`. Sections
// interpolated between the two (corresponding boundary points joined linearly), at most
// `maxStep` radians apart, are lofted by smooth surfaces; curved boundary parts are sampled as
// polygons whose chords stay within `maxDeviation` of the curve.
[[nodiscard]] TopoDS_Shape revolveTapered(const std::vector<Profile>& start, const std::vector<Profile>& end,
                                          const Vec3& axisOrigin, const Vec3& axisDirection, double angle,
                                          const Matrix4& position = Matrix4::identity(),
                                          double maxStep = 0.2618, double maxDeviation = 5e-4);

} // namespace ifclib::geom::kernel
