#pragma once
// Solids from profiles and CSG primitives. Every `position` is the item's own placement
// (IFC's Position attribute) and is applied last; lengths in metres, angles in radians.
// Each function throws GeometryError when its input is degenerate or OpenCASCADE fails.

#include <TopoDS_Shape.hxx>

#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

// IfcExtrudedAreaSolid: `profile` (a face or faces in the XY plane, see makeProfileFace) swept
// along `direction` (in the position's frame; need not be unit, must not lie in the XY plane)
// by `depth`.
[[nodiscard]] TopoDS_Shape extrude(const TopoDS_Shape& profile, const Vec3& direction, double depth,
                                   const Matrix4& position = Matrix4::identity());

// IfcRevolvedAreaSolid: `profile` turned by `angle` (|angle| <= 2 pi; 2 pi closes the solid)
// about the axis through `axisOrigin` along `axisDirection`, both in the position's frame.
[[nodiscard]] TopoDS_Shape revolve(const TopoDS_Shape& profile, const Vec3& axisOrigin, const Vec3& axisDirection,
                                   double angle, const Matrix4& position = Matrix4::identity());

// IfcBlock: one corner at the origin, extending along +X, +Y and +Z.
[[nodiscard]] TopoDS_Shape makeBlock(double xLength, double yLength, double zLength,
                                     const Matrix4& position = Matrix4::identity());
// IfcRightCircularCylinder: bottom disk centred at the origin, height along +Z.
[[nodiscard]] TopoDS_Shape makeCylinder(double radius, double height, const Matrix4& position = Matrix4::identity());
// IfcRightCircularCone: base disk of bottomRadius centred at the origin, apex at (0, 0, height).
[[nodiscard]] TopoDS_Shape makeCone(double bottomRadius, double height, const Matrix4& position = Matrix4::identity());
// IfcSphere: centred at the origin.
[[nodiscard]] TopoDS_Shape makeSphere(double radius, const Matrix4& position = Matrix4::identity());
// IfcRectangularPyramid: base corner at the origin spanning +X and +Y, apex at
// (xLength / 2, yLength / 2, height).
[[nodiscard]] TopoDS_Shape makeRectangularPyramid(double xLength, double yLength, double height,
                                                  const Matrix4& position = Matrix4::identity());

// `shape` mapped by `m`. Rigid and uniformly scaled transforms only relocate the shape; mirroring,
// non-uniform scale and shear rebuild its geometry (slower) and keep solids oriented outward.
[[nodiscard]] TopoDS_Shape transformShape(const TopoDS_Shape& shape, const Matrix4& m);

// A copy of `shape` that shares no topology with it (geometry is shared: it is never changed), so
// that the copy can be meshed or cut while another thread does the same with the original.
[[nodiscard]] TopoDS_Shape copyShape(const TopoDS_Shape& shape);

// Volume of the solids in `shape` (OpenCASCADE's exact integration), for checks.
[[nodiscard]] double shapeVolume(const TopoDS_Shape& shape);

} // namespace ifclib::geom::kernel
