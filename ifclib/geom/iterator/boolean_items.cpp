// Booleans: differences, unions and intersections of items, the openings' cuts of a host, and
// the convex pieces that let a cut of polyhedra skip the general boolean.
//
// A difference chain is subtracted in one batched cut. Operands that are convex polyhedra
// (extrusions of polygons, polygonal bounded half spaces) are cut straight from the mesh where the
// host allows it (kernel::cutConvexMesh, kernel::cutPolyhedronMesh); the general boolean builds
// their solids only when that fails.
#include <algorithm>
#include <iterator>
#include <optional>

#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>

#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/interpreter.h"
#include "ifclib/geom/iterator/internal/item_support.h"
#include "ifclib/geom/iterator/internal/nesting_path.h"
#include "ifclib/geom/kernel/boolean.h"
#include "ifclib/geom/kernel/brep.h"
#include "ifclib/geom/kernel/convex_cut.h"
#include "ifclib/geom/kernel/failure_reason.h"
#include "ifclib/geom/kernel/mesh_ops.h"
#include "ifclib/geom/kernel/solid.h"

namespace ifclib::geom::detail {

using kernel::Matrix4;
using kernel::Mesh;
using kernel::Vec3;

TopoDS_Shape Interpreter::operandShape(const Entity& operand, const kernel::Bounds& extent,
                                       std::vector<ItemFailure>& failures, FaceOrigins* origins) const {
  if (operand.isA("IfcHalfSpaceSolid")) {
    const Entity surface = requireEntity(operand, "BaseSurface");
    if (!surface.isA("IfcPlane"))
      throw UnsupportedItem("half space on " + std::string(surface.typeName()));
    const Matrix4 frame = axisPlacement(entityAttribute(surface, "Position"));
    const kernel::Plane plane{{frame[12], frame[13], frame[14]}, {frame[8], frame[9], frame[10]}};
    const bool agreement = boolAttribute(operand, "AgreementFlag").value_or(true);
    if (operand.isA("IfcPolygonalBoundedHalfSpace")) {
      const Matrix4 pos = axisPlacement(entityAttribute(operand, "Position"));
      const kernel::Curve boundary = curve(requireEntity(operand, "PolygonalBoundary"));
      return kernel::polygonalBoundedHalfSpace(plane, agreement, pos, boundary, extent);
    }
    return kernel::halfSpaceSolid(plane, agreement, extent);
  }
  return shapeItem(operand, failures, origins);
}

std::vector<kernel::ConvexPolyhedron> Interpreter::extrusionPieces(const Entity& item, const Matrix4& placement,
                                                                  bool followArcs) const {
  if (item.isA("IfcExtrudedAreaSolidTapered"))
    return {};
  const Vec3 dir = direction(requireEntity(item, "ExtrudedDirection"));
  const double depth = len(requireReal(item, "Depth"));
  // A direction in the profile's plane sweeps no volume.
  if (!(depth > 0.0) || !(kernel::length(dir) > 0.0) || !(std::abs(kernel::normalized(dir).z) > 1e-12))
    return {};
  const Vec3 delta = kernel::normalized(dir) * depth;
  const Matrix4 local = axisPlacement(entityAttribute(item, "Position"));
  const Matrix4 position = placement.isIdentity(0.0) ? local : placement * local;
  std::vector<kernel::ConvexPolyhedron> pieces;
  for (const kernel::Profile& profile : profiles(requireEntity(item, "SweptArea"))) {
    const std::vector<kernel::Curve> curves = kernel::profileBoundaries(profile);
    std::vector<Vec3> loop;
    if (curves.size() != 1 || !(followArcs ? boundaryLoop(curves.front(), meshOptions_, loop)
                                           : polygonLoop(curves.front(), loop)))
      return {};
    for (Vec3& p : loop)
      p.z = 0.0;
    std::vector<kernel::ConvexPolyhedron> parts = kernel::convexExtrusionPieces(loop, delta, position);
    if (parts.empty())
      return {};
    pieces.insert(pieces.end(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
  }
  return pieces;
}

std::vector<kernel::ConvexPolyhedron> Interpreter::representationPieces(const Entity& rep,
                                                                       const Matrix4& placement) const {
  return emptyOnFailure([&]() -> std::vector<kernel::ConvexPolyhedron> {
    std::vector<kernel::ConvexPolyhedron> out;
    for (const Entity& item : entityListAttribute(rep, "Items")) {
      if (!item || isIgnoredItem(item))
        continue;
      if (!item.isA("IfcExtrudedAreaSolid"))
        return {};
      std::vector<kernel::ConvexPolyhedron> pieces = extrusionPieces(item, placement, true);
      if (pieces.empty())
        return {};
      out.insert(out.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
    }
    return out;
  });
}

std::vector<kernel::ConvexPolyhedron> Interpreter::boundedHalfSpacePieces(const Entity& operand,
                                                                         const kernel::Bounds& extent) const {
  const Entity surface = requireEntity(operand, "BaseSurface");
  if (!surface.isA("IfcPlane"))
    return {};
  const Matrix4 frame = axisPlacement(entityAttribute(surface, "Position"));
  const kernel::Plane plane{{frame[12], frame[13], frame[14]}, {frame[8], frame[9], frame[10]}};
  const bool agreement = boolAttribute(operand, "AgreementFlag").value_or(true);
  const Matrix4 pos = axisPlacement(entityAttribute(operand, "Position"));
  const kernel::Curve boundary = curve(requireEntity(operand, "PolygonalBoundary"));
  return kernel::polygonalBoundedHalfSpacePolyhedra(plane, agreement, pos, boundary, extent);
}

kernel::BooleanOptions Interpreter::booleanOptions() const {
  kernel::BooleanOptions options;
  options.maxThreads = booleanThreads_;
  return options;
}

std::optional<Mesh> Interpreter::cutMesh(const TopoDS_Shape& host, const std::vector<TopoDS_Shape>& cutters,
                                         const std::vector<kernel::ConvexPolyhedron>& convexCutters) const {
  StageClock clock(booleanNs_);
  return kernel::cutConvexMesh(host, cutters, convexCutters, meshOptions_, booleanOptions().fuzzyValue);
}

std::optional<Mesh> Interpreter::cutOperandsMesh(const DifferenceOperands& operands) const {
  if (!operands.firstFaces.empty()) {
    StageClock clock(booleanNs_);
    return kernel::cutPolyhedronMesh(operands.firstFaces, operands.cutters, operands.convexCutters, meshOptions_,
                                     booleanOptions().fuzzyValue);
  }
  if (operands.firstPieces.empty())
    return cutMesh(operands.first, operands.cutters, operands.convexCutters);
  StageClock clock(booleanNs_);
  return kernel::cutConvexMesh(operands.firstPieces, operands.cutters, operands.convexCutters, meshOptions_,
                               booleanOptions().fuzzyValue);
}

std::optional<MeshResult> Interpreter::cutRepresentationMesh(
    const Entity& rep, const std::vector<TopoDS_Shape>& cutters,
    const std::vector<kernel::ConvexPolyhedron>& convexCutters) const {
  MeshResult out;
  bool any = false;
  for (const Entity& item : entityListAttribute(rep, "Items")) {
    if (!item || isIgnoredItem(item))
      continue;
    const bool faceSet = item.isA("IfcTriangulatedFaceSet") || item.isA("IfcPolygonalFaceSet");
    if (item.isA("IfcFacetedBrep") || faceSet) {
      // Read as faces, so that no solid is built for a host the direct cut takes.
      std::vector<kernel::PolygonFace> faces;
      if (faceSet) {
        // A set written open is a shell on the shape path, which the general boolean opens
        // where the cutters pass and does not close. Otherwise the faces are those the shape
        // path builds its solid of: without back-to-back pairs and faces of no width.
        if (!boolAttribute(item, "Closed").value_or(true))
          return std::nullopt;
        faces = faceSetFaces(item);
        kernel::dropBackToBackFaces(faces);
        std::erase_if(faces, [](const kernel::PolygonFace& f) { return kernel::faceWithoutWidth(f); });
      } else {
        if (!entityListAttribute(item, "Voids").empty())
          return std::nullopt;
        faces = shellFaces(entityAttribute(item, "Outer"));
      }
      StageClock clock(booleanNs_);
      std::optional<Mesh> m =
          kernel::cutPolyhedronMesh(faces, cutters, convexCutters, meshOptions_, booleanOptions().fuzzyValue);
      if (!m)
        return std::nullopt;
      kernel::appendMesh(out.mesh, *m);
      any = true;
      continue;
    }
    DifferenceOperands operands;
    if (item.isA("IfcExtrudedAreaSolid")) {
      operands.firstPieces = extrusionPieces(item);
      if (operands.firstPieces.empty())
        return std::nullopt;
    } else if (item.isA("IfcBooleanResult") && isDifference(item)) {
      const OnNestingPath onPath(item);
      operands = differenceOperands(item, out.failures, true);
    } else {
      return std::nullopt;
    }
    operands.cutters.insert(operands.cutters.end(), cutters.begin(), cutters.end());
    // Ahead of the operands' own pieces, where the openings' solids would be taken: the first of
    // two coincident cutter faces is the one kept.
    operands.convexCutters.insert(operands.convexCutters.begin(), convexCutters.begin(), convexCutters.end());
    std::optional<Mesh> m = cutOperandsMesh(operands);
    if (!m)
      return std::nullopt;
    kernel::appendMesh(out.mesh, *m);
    any = true;
  }
  if (!any)
    return std::nullopt;
  return out;
}

// The host minus all cutters in one batched cut. kernel::cutAll accepts each batch's result only
// when it passes kernel::plausibleCut, and tries again otherwise. On top of that an empty result
// is believed only when one cutter's box holds the host's, since a combined boolean over touching
// or overlapping tools can come back wrong, even empty, where each cut on its own is fine; then
// the cutters are subtracted one at a time, and a cutter whose step fails is left out and counted.
TopoDS_Shape Interpreter::cutChecked(const TopoDS_Shape& host, const std::vector<TopoDS_Shape>& cutters,
                                     std::size_t& failed, std::string& firstFailure,
                                     kernel::WorkBudget* budget) const {
  StageClock clock(booleanNs_);
  kernel::BooleanOptions options = booleanOptions();
  // One budget for the combined cut and the single steps below: the same shapes cut the same
  // way, whichever path (an opening, a difference) they come by.
  std::optional<kernel::WorkBudget> ownBudget;
  if (!budget) {
    std::size_t faces = kernel::faceCount(host);
    for (const TopoDS_Shape& c : cutters)
      faces += kernel::faceCount(c);
    budget = &ownBudget.emplace(faces, options.workBound);
  }
  options.budget = budget;
  const kernel::Bounds hb = kernel::shapeBounds(host);
  bool enclosed = false;
  for (const TopoDS_Shape& c : cutters) {
    const kernel::Bounds cb = kernel::shapeBounds(c);
    const double e = 1e-6;
    enclosed = enclosed || (cb.valid && hb.valid && cb.min.x <= hb.min.x + e && cb.min.y <= hb.min.y + e &&
                            cb.min.z <= hb.min.z + e && cb.max.x >= hb.max.x - e && cb.max.y >= hb.max.y - e &&
                            cb.max.z >= hb.max.z - e);
  }
  auto emptied = [&](const TopoDS_Shape& before, const TopoDS_Shape& after) {
    return TopExp_Explorer(before, TopAbs_FACE).More() && !TopExp_Explorer(after, TopAbs_FACE).More();
  };
  kernel::CutResult all = kernel::cutAll(host, cutters, options);
  if (!emptied(host, all.shape) || enclosed || all.workBoundReached) {
    failed = all.failedCutters;
    firstFailure = std::move(all.firstFailure);
    return all.shape;
  }
  // The combined cut failed first, so the reasons of the steps below never are the first.
  firstFailure = all.firstFailure.empty() ? "the combined cut left nothing" : std::move(all.firstFailure);
  TopoDS_Shape current = host;
  for (const TopoDS_Shape& c : cutters) {
    // Past the bound, the steps left fail at once.
    if (!budget->exhausted()) {
      try {
        kernel::CutResult one = kernel::cutAll(current, {c}, options);
        if (one.failedCutters == 0) {
          current = one.shape;
          continue;
        }
      } catch (const kernel::GeometryError&) {
      } catch (const Standard_Failure&) {
      }
    }
    ++failed;
  }
  return current;
}

Interpreter::DifferenceOperands Interpreter::differenceOperands(const Entity& item, std::vector<ItemFailure>& failures,
                                                               bool convexPieces, FaceOrigins* origins) const {
  // Exporters write a member's cuts as a deep chain of differences (one per hole or clipping);
  // they are subtracted in one batched boolean instead of one boolean per level.
  std::vector<Entity> seconds{requireEntity(item, "SecondOperand")};
  Entity base = requireEntity(item, "FirstOperand");
  // A chain that comes back to a link would run to the bound and recurse from there. Brent's
  // check finds that without a set per call: one mark, moved on at every power of two links.
  std::int32_t mark = item.id();
  std::size_t power = 1, sinceMark = 0;
  while (base.isA("IfcBooleanResult") && enumAttribute(base, "Operator") == "DIFFERENCE" && seconds.size() < 100000) {
    if (base.id() == mark)
      throw kernel::GeometryError(item.label() + ": its chain of first operands comes back to " + base.label());
    if (++sinceMark == power) {
      mark = base.id();
      power *= 2;
      sinceMark = 0;
    }
    seconds.push_back(requireEntity(base, "SecondOperand"));
    base = requireEntity(base, "FirstOperand");
  }
  DifferenceOperands out;
  if (convexPieces && base.isA("IfcExtrudedAreaSolid")) {
    out.firstPieces = emptyOnFailure([&] { return extrusionPieces(base); });
  } else if (convexPieces && base.isA("IfcFacetedBrep") && entityListAttribute(base, "Voids").empty()) {
    out.firstFaces = emptyOnFailure([&] { return shellFaces(requireEntity(base, "Outer")); });
  }
  kernel::Bounds extent;
  if (!out.firstFaces.empty()) {
    out.pieces = true;
    for (const kernel::PolygonFace& face : out.firstFaces)
      for (const Vec3& p : face.outer) {
        if (!extent.valid) {
          extent = {p, p, true};
          continue;
        }
        extent.min = {std::min(extent.min.x, p.x), std::min(extent.min.y, p.y), std::min(extent.min.z, p.z)};
        extent.max = {std::max(extent.max.x, p.x), std::max(extent.max.y, p.y), std::max(extent.max.z, p.z)};
      }
  } else if (out.firstPieces.empty()) {
    out.first = operandShape(base, kernel::Bounds{}, failures, origins);
    if (out.first.IsNull())
      throw kernel::GeometryError("empty first operand");
    extent = kernel::shapeBounds(out.first);
  } else {
    out.pieces = true;
    extent = out.firstPieces.front().bounds;
    for (const kernel::ConvexPolyhedron& piece : out.firstPieces) {
      const kernel::Bounds& b = piece.bounds;
      extent.min = {std::min(extent.min.x, b.min.x), std::min(extent.min.y, b.min.y), std::min(extent.min.z, b.min.z)};
      extent.max = {std::max(extent.max.x, b.max.x), std::max(extent.max.y, b.max.y), std::max(extent.max.z, b.max.z)};
    }
  }
  std::vector<TopoDS_Shape>& cutters = out.cutters;
  for (auto it = seconds.rbegin(); it != seconds.rend(); ++it) {
    try {
      if (convexPieces && (it->isA("IfcPolygonalBoundedHalfSpace") || it->isA("IfcExtrudedAreaSolid"))) {
        // Pieces that cannot be built leave the operand to its usual conversion (and failure).
        std::vector<kernel::ConvexPolyhedron> pieces = emptyOnFailure([&] {
          return it->isA("IfcExtrudedAreaSolid") ? extrusionPieces(*it, Matrix4(), true)
                                                 : boundedHalfSpacePieces(*it, extent);
        });
        if (!pieces.empty()) {
          out.pieces = true;
          out.convexCutters.insert(out.convexCutters.end(), std::make_move_iterator(pieces.begin()),
                                   std::make_move_iterator(pieces.end()));
          continue;
        }
      }
      TopoDS_Shape c = operandShape(*it, extent, failures);
      if (!c.IsNull())
        cutters.push_back(std::move(c));
    } catch (...) {
      failures.push_back({it->id(), std::string(it->typeName()), kernel::currentFailureReason()});
    }
  }
  return out;
}

bool Interpreter::isDifference(const Entity& item) {
  const std::string_view op = enumAttribute(item, "Operator").value_or("");
  return op != "UNION" && op != "INTERSECTION";
}

TopoDS_Shape Interpreter::differenceShape(const Entity& item, const DifferenceOperands& operands,
                                          std::vector<ItemFailure>& failures) const {
  if (operands.cutters.empty())
    return operands.first;
  std::size_t failed = 0;
  std::string firstFailure;
  TopoDS_Shape result = cutChecked(operands.first, operands.cutters, failed, firstFailure);
  if (failed > 0)
    failures.push_back({item.id(), std::string(item.typeName()),
                        std::to_string(failed) + " operand(s) could not be subtracted" + firstReason(firstFailure)});
  return result;
}

TopoDS_Shape Interpreter::booleanShape(const Entity& item, std::vector<ItemFailure>& failures,
                                      FaceOrigins* origins) const {
  if (isDifference(item))
    return differenceShape(item, differenceOperands(item, failures, false, origins), failures);
  const std::string_view op = enumAttribute(item, "Operator").value_or("");
  const TopoDS_Shape first = operandShape(requireEntity(item, "FirstOperand"), kernel::Bounds{}, failures, origins);
  if (first.IsNull())
    throw kernel::GeometryError("empty first operand");
  const kernel::Bounds extent = kernel::shapeBounds(first);
  const TopoDS_Shape second = operandShape(requireEntity(item, "SecondOperand"), extent, failures, origins);
  if (second.IsNull())
    return first;
  StageClock clock(booleanNs_);
  return kernel::booleanOp(op == "UNION" ? kernel::BooleanOperation::Union : kernel::BooleanOperation::Intersection,
                           first, second);
}

} // namespace ifclib::geom::detail
