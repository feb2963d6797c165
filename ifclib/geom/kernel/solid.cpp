/*
 * Builds solids by sweeping profiles or from primitives, and moves or reshapes finished shapes.
 * The builders check their sizes or angle first, run OpenCASCADE inside guarded so that a
 * Standard_Failure leaves as a GeometryError, and hand the result to place, which applies the
 * position last. place goes through transformShape, where isConformal decides between a gp_Trsf
 * and the slower general transform. No state is kept between calls.
 */
#include "ifclib/geom/kernel/solid.h"

#include <cmath>
#include <numbers>

#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_GTransform.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeWedge.hxx>
#include <GProp_GProps.hxx>
#include <Standard_Failure.hxx>
#include <gp_Ax1.hxx>
#include <gp_Ax2.hxx>
#include <gp_GTrsf.hxx>

#include "ifclib/geom/kernel/occt_util.h"

namespace ifclib::geom::kernel {
namespace {

void requirePositive(double v, const char* what) {
  // The negated comparison also turns away NaN, for which v > 0.0 is false; isfinite then stops
  // infinity.
  if (!(v > 0.0) || !std::isfinite(v))
    throw GeometryError(std::string(what) + " must be positive");
}

TopoDS_Shape place(const TopoDS_Shape& shape, const Matrix4& position) {
  if (position.isIdentity(0.0))
    return shape;
  return transformShape(shape, position);
}

template <typename Fn>
TopoDS_Shape guarded(const char* what, Fn&& fn) {
  try {
    return fn();
  } catch (const Standard_Failure& e) {
    throw GeometryError(std::string(what) + " failed: " + e.GetMessageString());
  }
}

} // namespace

// Mirrors pass as well, since lengths and dot products do not show handedness; a caller that cares
// has to test the sign itself, as transformShape does.
bool isConformal(const Matrix4& m, double tolerance) {
  const Vec3 cx = m.transformVector({1, 0, 0});
  const Vec3 cy = m.transformVector({0, 1, 0});
  const Vec3 cz = m.transformVector({0, 0, 1});
  const double lx = length(cx), ly = length(cy), lz = length(cz);
  if (!(lx > 0.0))
    return false;
  // Lengths grow with the scale and dot products with its square, hence tol for the first and tol
  // * lx for the second. With tolerance 1e-6 and a scale of 1000, lengths may differ by 1e-3 and
  // dot products may reach 1.
  const double tol = tolerance * lx;
  return std::abs(lx - ly) <= tol && std::abs(lx - lz) <= tol && std::abs(dot(cx, cy)) <= tol * lx &&
         std::abs(dot(cx, cz)) <= tol * lx && std::abs(dot(cy, cz)) <= tol * lx;
}

gp_Trsf toTrsf(const Matrix4& m) {
  if (!isConformal(m))
    throw GeometryError("transform is not rigid or uniformly scaled");
  gp_Trsf t;
  // Matrix4 is stored by columns with the translation in elements 12 to 14, while SetValues takes
  // three rows of four, so the indices step by 4.
  t.SetValues(m[0], m[4], m[8], m[12], m[1], m[5], m[9], m[13], m[2], m[6], m[10], m[14]);
  return t;
}

TopoDS_Shape copyShape(const TopoDS_Shape& shape) {
  if (shape.IsNull())
    return shape;
  return guarded("copy", [&]() -> TopoDS_Shape {
    BRepBuilderAPI_Copy copy(shape, /*copyGeom=*/false, /*copyMesh=*/false);
    if (!copy.IsDone())
      throw GeometryError("copy failed");
    return copy.Shape();
  });
}

TopoDS_Shape transformShape(const TopoDS_Shape& shape, const Matrix4& m) {
  return guarded("transform", [&]() -> TopoDS_Shape {
    if (isConformal(m)) {
      const gp_Trsf t = toTrsf(m);
      // Only an unmirrored transform of scale 1 gets by with a new location; the result then
      // shares its geometry with the input.
      if (!t.IsNegative() && std::abs(t.ScaleFactor() - 1.0) < 1e-12)
        return shape.Moved(TopLoc_Location(t));
      // Scaling and mirroring rebuild the geometry; the mirrored faces come back reversed, so
      // solids stay outward.
      BRepBuilderAPI_Transform tr(shape, t, true);
      if (!tr.IsDone())
        throw GeometryError("transform failed");
      return tr.Shape();
    }
    // A general transform with a mirror: mirror first (conformal, orientation-safe), then
    // apply the remaining orientation-preserving part.
    TopoDS_Shape source = shape;
    // flipX is its own inverse, so rest * flipX equals m, and rest has a positive determinant. For
    // m = scale(-2, 1, 1) the shape is mirrored first and rest is scale(2, 1, 1). The recursive
    // call ends at once, because flipX is conformal.
    Matrix4 rest = m;
    if (m.determinant3() < 0.0) {
      const Matrix4 flipX = Matrix4::scale(-1, 1, 1);
      source = transformShape(shape, flipX);
      rest = m * flipX;
    }
    gp_GTrsf g;
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 4; ++col)
        g.SetValue(row + 1, col + 1, rest[col * 4 + row]);
    // The values were set one by one, so the matrix has to be classified before it is used.
    g.SetForm();
    // The geometry is converted to B-splines here, since a stretched or sheared cylinder is no
    // longer a circular one.
    BRepBuilderAPI_GTransform tr(source, g, true);
    if (!tr.IsDone())
      throw GeometryError("general transform failed");
    return tr.Shape();
  });
}

TopoDS_Shape extrude(const TopoDS_Shape& profile, const Vec3& direction, double depth, const Matrix4& position) {
  requirePositive(depth, "extrusion depth");
  const Vec3 d = normalized(direction);
  // d has unit length, so d.z is the sine of its angle to the profile plane; near zero the prism
  // would be flat.
  if (std::abs(d.z) < 1e-9)
    throw GeometryError("extrusion direction lies in the profile plane");
  return guarded("extrusion", [&] {
    // The depth is measured along the direction, not along Z: direction (0, 1, 1) with depth 2
    // gives a solid about 1.414 high.
    BRepPrimAPI_MakePrism prism(profile, toVec(d * depth), true);
    if (!prism.IsDone())
      throw GeometryError("extrusion failed");
    return place(prism.Shape(), position);
  });
}

TopoDS_Shape revolve(const TopoDS_Shape& profile, const Vec3& axisOrigin, const Vec3& axisDirection, double angle,
                     const Matrix4& position) {
  if (!std::isfinite(angle) || std::abs(angle) < 1e-12)
    throw GeometryError("revolution angle must be non-zero");
  // The sweep is handed over as a positive angle of at most one full turn. The sign goes into the
  // axis instead: -pi/2 about +Z becomes pi/2 about -Z, the same motion.
  const double a = std::min(std::abs(angle), 2.0 * std::numbers::pi);
  const Vec3 dir = angle < 0.0 ? axisDirection * -1.0 : axisDirection;
  return guarded("revolution", [&] {
    BRepPrimAPI_MakeRevol revol(profile, gp_Ax1(toPnt(axisOrigin), toDir(dir)), a, true);
    if (!revol.IsDone())
      throw GeometryError("revolution failed");
    return place(revol.Shape(), position);
  });
}

TopoDS_Shape makeBlock(double x, double y, double z, const Matrix4& position) {
  requirePositive(x, "block XLength");
  requirePositive(y, "block YLength");
  requirePositive(z, "block ZLength");
  return guarded("block", [&] { return place(BRepPrimAPI_MakeBox(x, y, z).Shape(), position); });
}

TopoDS_Shape makeCylinder(double radius, double height, const Matrix4& position) {
  requirePositive(radius, "cylinder radius");
  requirePositive(height, "cylinder height");
  return guarded("cylinder", [&] { return place(BRepPrimAPI_MakeCylinder(radius, height).Shape(), position); });
}

TopoDS_Shape makeCone(double bottomRadius, double height, const Matrix4& position) {
  requirePositive(bottomRadius, "cone radius");
  requirePositive(height, "cone height");
  return guarded("cone", [&] { return place(BRepPrimAPI_MakeCone(bottomRadius, 0.0, height).Shape(), position); });
}

TopoDS_Shape makeSphere(double radius, const Matrix4& position) {
  requirePositive(radius, "sphere radius");
  return guarded("sphere", [&] { return place(BRepPrimAPI_MakeSphere(radius).Shape(), position); });
}

TopoDS_Shape makeRectangularPyramid(double x, double y, double h, const Matrix4& position) {
  requirePositive(x, "pyramid XLength");
  requirePositive(y, "pyramid YLength");
  requirePositive(h, "pyramid height");
  return guarded("pyramid", [&] {
    // A wedge whose top face shrinks to the point above the base centre; the wedge's height
    // runs along its Y axis, so build it with Z up by choosing the frame.
    const gp_Ax2 frame(gp_Pnt(0, 0, 0), gp_Dir(0, -1, 0), gp_Dir(1, 0, 0));
    // The top face runs from x/2 to x/2 and from y/2 to y/2, so it shrinks to a point. For x = 4,
    // y = 2, h = 3 the apex is at (2, 3, 1) in the frame, which is (2, -1, 3) in the world and (2,
    // 1, 3) after the shift.
    BRepPrimAPI_MakeWedge wedge(frame, x, h, y, x / 2, y / 2, x / 2, y / 2);
    // In that frame the wedge's Y is world +Z and its Z is world -Y; move it back over +Y.
    TopoDS_Shape s = wedge.Shape();
    gp_Trsf shift;
    shift.SetTranslation(gp_Vec(0, y, 0));
    s.Move(TopLoc_Location(shift));
    return place(s, position);
  });
}

double shapeVolume(const TopoDS_Shape& shape) {
  GProp_GProps props;
  // The integral is signed by face orientation, so a solid turned inside out gives a negative
  // volume.
  BRepGProp::VolumeProperties(shape, props);
  return props.Mass();
}

} // namespace ifclib::geom::kernel
