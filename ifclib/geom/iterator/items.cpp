// Representation items to meshes and shapes.
//
// Tessellated items (face sets, faceted breps, polygonal surface models) and mapped items go the
// direct path to meshes; everything else is built as an OpenCASCADE shape and meshed. When an
// item must take part in a boolean (as an operand or as a host cut by openings) it is built as a
// shape whatever its type. The booleans are in boolean_items.cpp, the mapped items in
// mapped_items.cpp.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Surface.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>

#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/interpreter.h"
#include "ifclib/geom/iterator/internal/item_support.h"
#include "ifclib/geom/iterator/internal/nesting_path.h"
#include "ifclib/geom/iterator/internal/sectioned_solids.h"
#include "ifclib/geom/iterator/internal/thread_turns.h"
#include "ifclib/geom/kernel/boolean.h"
#include "ifclib/geom/kernel/brep.h"
#include "ifclib/geom/kernel/convex_cut.h"
#include "ifclib/geom/kernel/face_set.h"
#include "ifclib/geom/kernel/failure_reason.h"
#include "ifclib/geom/kernel/loft.h"
#include "ifclib/geom/kernel/mesh_ops.h"
#include "ifclib/geom/kernel/polygon_triangulation.h"
#include "ifclib/geom/kernel/solid.h"
#include "ifclib/geom/kernel/sweep.h"

namespace ifclib::geom::detail {

using kernel::Matrix4;
using kernel::Mesh;
using kernel::Vec3;

// One shape comes back as it is, without a wrapper, so a lone solid stays a solid; this holds for
// a lone null shape too. No shapes give an empty compound, which is not null. Null members among
// several are skipped, because the builder cannot add a shape that has no content.
TopoDS_Shape compoundOf(const std::vector<TopoDS_Shape>& shapes) {
  if (shapes.size() == 1)
    return shapes.front();
  BRep_Builder builder;
  TopoDS_Compound compound;
  builder.MakeCompound(compound);
  for (const TopoDS_Shape& s : shapes)
    if (!s.IsNull())
      builder.Add(compound, s);
  return compound;
}

// Reads the curve as a polygon, true when it consists of straight segments and leaves at least
// three distinct corners. Both ends of a segment are offered and a point within 1e-9 of the last
// is dropped: the four sides of a square offer eight points, five remain, and the closing one goes
// below. On false, `out` may hold the corners read so far.
bool polygonLoop(const kernel::Curve& c, std::vector<Vec3>& out) {
  out.clear();
  for (const kernel::CurveSegment& seg : c.segments) {
    const auto* line = std::get_if<kernel::LineSegment>(&seg);
    if (!line)
      return false;
    for (const Vec3& p : {line->start, line->end})
      if (out.empty() || kernel::length(p - out.back()) > 1e-9)
        out.push_back(p);
  }
  // Callers treat the loop as closed from the last point to the first, so a repeated first point
  // would add an edge of no length.
  while (out.size() > 1 && kernel::length(out.front() - out.back()) <= 1e-9)
    out.pop_back();
  return out.size() >= 3;
}

// Exact corners where the curve is a polygon, else points sampled within the mesher's deflections.
// A polygon with fewer than three distinct corners also takes the sampled way, and false then
// means that sampling found no area to bound either.
bool boundaryLoop(const kernel::Curve& c, const kernel::MeshOptions& options, std::vector<Vec3>& out) {
  if (polygonLoop(c, out))
    return true;
  // This replaces whatever corners polygonLoop collected before it met a curved segment.
  out = kernel::sampleCurve(c, options.linearDeflection, options.angularDeflection);
  while (out.size() > 1 && kernel::length(out.front() - out.back()) <= 1e-9)
    out.pop_back();
  return out.size() >= 3;
}

namespace {

// Looks at the positions alone; normals are not examined.
[[nodiscard]] bool finiteMesh(const Mesh& m) {
  for (double v : m.vertices)
    if (!std::isfinite(v))
      return false;
  return true;
}

// Gives each triangle as a face of its own without holes. The corners are copied by position, so
// the mesh's shared indices are lost and the brep builder has to find common edges from equal
// coordinates.
std::vector<kernel::PolygonFace> trianglesAsFaces(const Mesh& mesh) {
  std::vector<kernel::PolygonFace> faces;
  faces.reserve(mesh.triangleCount());
  for (std::size_t t = 0; t < mesh.triangleCount(); ++t)
    faces.push_back({{mesh.vertex(mesh.faces[3 * t]), mesh.vertex(mesh.faces[3 * t + 1]),
                      mesh.vertex(mesh.faces[3 * t + 2])},
                     {}});
  return faces;
}

// Whether `inner` can be a void of the solid of box `outerBox` and volume `outerVolume`: inside
// the box (to a millionth of its size) and enclosing less. An empty `inner` is no void to leave
// out.
[[nodiscard]] bool canBeVoidOf(const kernel::Bounds& outerBox, double outerVolume, const Mesh& inner) {
  const kernel::Bounds box = kernel::meshBounds(inner);
  if (!box.valid)
    return true;
  if (!outerBox.valid)
    return false;
  // The slack grows with the solid: a box with a diagonal of 10 allows 1e-5. The added 1e-9 keeps
  // it above zero for a box of no size.
  const double slack = 1e-6 * kernel::length(outerBox.max - outerBox.min) + 1e-9;
  // The volume test catches what the box test lets through: a void that repeats the outer shell
  // fits the box but does not enclose less. The absolute value is taken because the void's faces
  // may be wound either way.
  return box.min.x >= outerBox.min.x - slack && box.min.y >= outerBox.min.y - slack &&
         box.min.z >= outerBox.min.z - slack && box.max.x <= outerBox.max.x + slack &&
         box.max.y <= outerBox.max.y + slack && box.max.z <= outerBox.max.z + slack &&
         std::abs(kernel::meshVolume(inner)) < outerVolume;
}

// An extrusion of profiles straight to a mesh: caps triangulated in the profile plane, one quad
// per edge on the sides. Most walls, slabs and members are such extrusions; building them without
// OpenCASCADE keeps them exact and cheap. Arcs (round bars, bolts, rolled sections' fillets) are
// followed by points on them within the mesher's deflections, as its own tessellation would.
[[nodiscard]] std::optional<Mesh> directExtrusion(const std::vector<kernel::Profile>& profiles, const Vec3& direction, double depth,
                                    const Matrix4& position, const kernel::MeshOptions& options) {
  const bool weld = options.weld;
  // Written as negated comparisons so that a NaN depth or direction is turned away as well. No
  // result here is not a failure: meshItem goes on to build the extrusion as a shape, which then
  // gives the result or the reason.
  if (!(depth > 0.0) || !(std::abs(direction.z) > 1e-12))
    return std::nullopt;
  // The depth is measured along the direction, not along the profile's normal: direction (0, 0.6,
  // 0.8) with depth 5 moves the top by (0, 3, 4), so the body is 4 high.
  const Vec3 d = kernel::normalized(direction) * depth;
  Mesh mesh;
  for (const kernel::Profile& profile : profiles) {
    const std::vector<kernel::Curve> curves = kernel::profileBoundaries(profile);
    std::vector<std::vector<Vec3>> loops(curves.size());
    // One unusable loop gives up the whole extrusion, parts of earlier profiles included, so that
    // the result does not mix the two ways of building.
    for (std::size_t i = 0; i < curves.size(); ++i)
      if (!boundaryLoop(curves[i], options, loops[i]))
        return std::nullopt;
    // Areas and caps are worked out in the profile plane, so a stray height in the points must not
    // tilt the caps.
    for (auto& loop : loops)
      for (Vec3& p : loop)
        p.z = 0.0;
    // The first boundary is taken as the outline and the others as holes. An outline of no area is
    // thrown with its reason rather than handed on to the shape route; the negated test includes a
    // NaN area.
    const double outerArea = kernel::signedAreaXY(loops[0]);
    if (!(std::abs(outerArea) > 0.0))
      throw kernel::GeometryError(kernel::zeroAreaReason(curves[0]));
    // The outline runs counter-clockwise and the holes clockwise, which keeps the material on the
    // left of each edge. The side quads below rely on it: with that order a, b, b + d, a + d faces
    // out of the material on the outline and into the opening on a hole.
    if (outerArea < 0.0)
      std::reverse(loops[0].begin(), loops[0].end());
    for (std::size_t i = 1; i < loops.size(); ++i)
      if (kernel::signedAreaXY(loops[i]) > 0.0)
        std::reverse(loops[i].begin(), loops[i].end());
    const std::vector<std::vector<Vec3>> holes(loops.begin() + 1, loops.end());
    const std::vector<std::uint32_t> cap = kernel::triangulatePolygon(loops[0], holes);
    if (cap.empty())
      throw kernel::GeometryError("profile could not be triangulated");
    // The cap's indices count through the outline and then the holes in order, so the points must
    // be joined in that same order.
    std::vector<Vec3> all;
    for (const auto& loop : loops)
      all.insert(all.end(), loop.begin(), loop.end());
    Mesh part;
    auto vertex = [&](const Vec3& p) {
      part.vertices.insert(part.vertices.end(), {p.x, p.y, p.z});
      return static_cast<std::uint32_t>(part.vertices.size() / 3 - 1);
    };
    // Bottom corner i has its top counterpart at i + n. For a square n is 4: cap triangle 0, 1, 2
    // becomes 0, 2, 1 at the bottom and 4, 5, 6 at the top.
    const std::uint32_t n = static_cast<std::uint32_t>(all.size());
    for (const Vec3& p : all)
      vertex(p);
    for (const Vec3& p : all)
      vertex(p + d);
    for (std::size_t t = 0; t + 2 < cap.size(); t += 3) {
      part.faces.insert(part.faces.end(), {cap[t], cap[t + 2], cap[t + 1]});              // bottom, facing down
      part.faces.insert(part.faces.end(), {cap[t] + n, cap[t + 1] + n, cap[t + 2] + n});  // top
    }
    // Sides get their own corners, so that welding leaves the caps' and the sides' shared
    // positions to the weld pass like the mesher's output.
    for (const auto& loop : loops)
      for (std::size_t i = 0; i < loop.size(); ++i) {
        // The remainder joins the last point to the first. Four new corners per edge give a square
        // 16 besides the 8 of its caps, and 8 side triangles besides the caps' 4.
        const Vec3 a = loop[i], b = loop[(i + 1) % loop.size()];
        const std::uint32_t ia = vertex(a), ib = vertex(b), ic = vertex(b + d), id = vertex(a + d);
        part.faces.insert(part.faces.end(), {ia, ib, ic, ia, ic, id});
      }
    // The windings above assume that the top lies above the bottom. An extrusion downwards swaps
    // the two, which would leave the part inside out.
    if (direction.z < 0.0)
      kernel::flipWinding(part);
    kernel::appendMesh(mesh, part);
  }
  // Welding comes before the normals, since it changes which triangles share a corner. Both are
  // done in the profile's own frame, before the placement moves the mesh.
  if (weld)
    kernel::weldVertices(mesh);
  kernel::computeNormals(mesh);
  if (!position.isIdentity(0.0))
    kernel::transformMesh(mesh, position);
  return mesh;
}

// The file's face of each surface that only one face of `origins` lies on; a surface shared by
// two of them names neither.
std::unordered_map<const Geom_Surface*, const Entity*> surfaceOrigins(const FaceOrigins& origins) {
  // The map holds plain pointers to surfaces and to entities inside `origins`, so it is good only
  // while `origins` lives unchanged. Surfaces are compared by identity, not by shape: two equal
  // planes built separately count as two.
  std::unordered_map<const Geom_Surface*, const Entity*> out;
  std::unordered_set<const Geom_Surface*> shared;
  for (const auto& [key, origin] : origins) {
    TopoDS_Face face;
    // A bare face is put round the recorded content to ask for its surface. The overload that
    // takes a location returns the stored surface itself; the one without may return a moved copy,
    // whose address would match nothing.
    face.TShape(origin.built);
    TopLoc_Location location;
    const Geom_Surface* surface = BRep_Tool::Surface(face, location).get();
    // A surface once found shared stays out. With faces #10, #11 and #12 on one surface, #10 is
    // entered, #11 removes it, and without this check #12 would be entered as if it were alone.
    if (!surface || shared.count(surface))
      continue;
    // The same file face met again on its surface is no conflict, as when one face was built in
    // several pieces.
    if (const auto [at, added] = out.emplace(surface, &origin.face); !added && at->second->id() != origin.face.id()) {
      out.erase(at);
      shared.insert(surface);
    }
  }
  return out;
}

} // namespace

// Items that carry no surface or solid to draw. meshItems and shapeItems pass over them without a
// mesh or a failure, whereas a type unknown to shapeItem is reported; adding a type here therefore
// silences it.
bool Interpreter::isIgnoredItem(const Entity& item) {
  return item.isA("IfcCurve") || item.isA("IfcPoint") || item.isA("IfcBoundingBox") || item.isA("IfcGeometricSet") ||
         item.isA("IfcTextLiteral") || item.isA("IfcAnnotationFillArea") || item.isA("IfcDirection") ||
         item.isA("IfcPlacement") || item.isA("IfcVector") || item.isA("IfcStyledItem") ||
         item.isA("IfcCartesianPointList") || item.isA("IfcPlanarExtent") || item.isA("IfcAnnotationTextOccurrence") ||
         item.isA("IfcFillAreaStyleHatching") || item.isA("IfcOneDirectionRepeatFactor");
}


// Meshes the shape and reports the faces that got no triangles, while the rest of the mesh is
// still returned. A face is traced first by its own content in `origins`, then by its surface, and
// is otherwise counted against the item.
kernel::Mesh Interpreter::triangulate(const TopoDS_Shape& shape, const Entity& item, const FaceOrigins& origins,
                                      std::vector<ItemFailure>& failures) const {
  std::vector<TopoDS_Face> unmeshed;
  Mesh m;
  {
    // The clock lives in a block of its own so that tracing the failed faces is not counted as
    // meshing time.
    StageClock clock(meshingNs_);
    m = kernel::triangulate(shape, meshOptions_, &unmeshed);
  }
  // A face the mesher gives no triangles (bounds off its surface, a loop that does not close)
  // would otherwise be missing from the element without a word: named where the file's face is
  // known, so that it can be found, else counted against the item.
  std::size_t unnamed = 0;
  // Keeps a file face to one failure however many pieces of it fail: three unmeshed pieces of face
  // #40 are reported once. Faces without a known origin are counted piece by piece instead.
  std::unordered_set<std::int32_t> named;
  // Built at the first face that needs it and kept for the others, since most shapes mesh
  // completely and need no map.
  std::optional<std::unordered_map<const Geom_Surface*, const Entity*>> bySurface;
  for (const TopoDS_Face& face : unmeshed) {
    const Entity* from = nullptr;
    if (const auto origin = origins.find(face.TShape().get()); origin != origins.end()) {
      from = &origin->second.face;
    } else if (!origins.empty()) {
      // A face a boolean split or rebuilt is a new face on the surface of the one it came from
      // (and a copy of the shape keeps its surfaces): traced by the surface where no other face
      // of the file's lies on it.
      if (!bySurface)
        bySurface = surfaceOrigins(origins);
      TopLoc_Location location;
      if (const auto on = bySurface->find(BRep_Tool::Surface(face, location).get()); on != bySurface->end())
        from = on->second;
    }
    if (!from) {
      ++unnamed;
      continue;
    }
    if (named.insert(from->id()).second)
      failures.push_back({from->id(), std::string(from->typeName()), "left out: it could not be meshed"});
  }
  if (unnamed > 0)
    failures.push_back({item.id(), std::string(item.typeName()),
                        std::to_string(unnamed) + " face(s) left out: they could not be meshed"});
  return m;
}

// Reads plane polygon faces as an outline with holes. The first face or loop of another kind
// throws and ends the whole list, so a caller gets no half-read shell.
std::vector<kernel::PolygonFace> Interpreter::polygonFaces(const std::vector<Entity>& faces) const {
  std::vector<kernel::PolygonFace> out;
  out.reserve(faces.size());
  for (const Entity& face : faces) {
    // A face surface is a kind of IfcFace but brings its own surface, which a reading of the loops
    // alone would lose.
    if (!face.isA("IfcFace") || face.isA("IfcFaceSurface"))
      throw UnsupportedItem("face of type " + std::string(face.typeName()));
    const std::vector<Entity> bounds = entityListAttribute(face, "Bounds");
    kernel::PolygonFace pf;
    bool haveOuter = false;
    std::vector<std::vector<Vec3>> loops;
    int outerIndex = -1;
    for (const Entity& bound : bounds) {
      const Entity loop = entityAttribute(bound, "Bound");
      if (!loop || !loop.isA("IfcPolyLoop"))
        throw UnsupportedItem("face bound loop of type " + std::string(loop ? loop.typeName() : "null"));
      std::vector<Vec3> pts;
      for (const Entity& p : entityListAttribute(loop, "Polygon"))
        pts.push_back(point(p));
      // A missing Orientation counts as true; false means that the loop runs against the face and
      // is turned round.
      if (boolAttribute(bound, "Orientation").value_or(true) == false)
        std::reverse(pts.begin(), pts.end());
      // The first bound marked as outer becomes the outline, and its index is noted before the
      // loop is added. A later one so marked is treated as a hole.
      if (!haveOuter && bound.isA("IfcFaceOuterBound")) {
        haveOuter = true;
        outerIndex = static_cast<int>(loops.size());
      }
      loops.push_back(std::move(pts));
    }
    // A face without bounds is left out, so the result can be shorter than the input and the two
    // must not be matched by index.
    if (loops.empty())
      continue;
    // With no bound marked as outer, the first one serves as the outline.
    if (outerIndex < 0)
      outerIndex = 0;
    pf.outer = std::move(loops[static_cast<std::size_t>(outerIndex)]);
    // The outline has already been moved out of `loops`, so its emptied place must be skipped.
    for (std::size_t i = 0; i < loops.size(); ++i)
      if (static_cast<int>(i) != outerIndex)
        pf.inner.push_back(std::move(loops[i]));
    out.push_back(std::move(pf));
  }
  return out;
}

// A null shell is an error here rather than an empty list. The breps' Outer is passed in unchecked
// and relies on this to be reported when it is missing.
std::vector<kernel::PolygonFace> Interpreter::shellFaces(const Entity& shell) const {
  if (!shell)
    throw Error("missing shell");
  return polygonFaces(entityListAttribute(shell, "CfsFaces"));
}

// Gathers the coordinates and index lists as the file gives them and leaves resolving the indices
// to the kernel. An item that is not an IfcTriangulatedFaceSet is read as a polygonal one, so
// callers check the type first.
kernel::Mesh Interpreter::faceSetMesh(const Entity& item) const {
  kernel::FaceSetOptions options;
  options.weld = meshOptions_.weld;
  const Entity list = requireEntity(item, "Coordinates");
  // Another kind of entity has no CoordList: read as none, the item would vanish unreported.
  if (!list.isA("IfcCartesianPointList"))
    throw UnsupportedItem("coordinates of type " + std::string(list.typeName()));
  std::vector<Vec3> coords;
  const Value cl = attributeValue(list, "CoordList");
  if (cl.isList())
    for (Value row : cl.asList()) {
      // Missing coordinates are 0, so a two-dimensional row lies at height 0. The length unit is
      // applied here, once, and the kernel gets scaled points.
      const std::vector<double> v = realMembers(row);
      coords.push_back(Vec3{v.size() > 0 ? v[0] : 0.0, v.size() > 1 ? v[1] : 0.0, v.size() > 2 ? v[2] : 0.0} *
                       units_.length);
    }
  // Left unset when the file does not say, so that the kernel can tell an unknown from a stated
  // false.
  const std::optional<bool> closed = boolAttribute(item, "Closed");
  std::vector<std::int64_t> pn;
  if (const Value v = attributeValue(item, "PnIndex"); v.isList())
    pn = v.asIntList();
  if (item.isA("IfcTriangulatedFaceSet")) {
    kernel::TriangulatedFaceSet set;
    set.coordinates = std::move(coords);
    set.closed = closed;
    set.pnIndex = std::move(pn);
    if (const Value v = attributeValue(item, "CoordIndex"); v.isList())
      for (Value tri : v.asList()) {
        const std::vector<std::int64_t> t = tri.asIntList();
        if (t.size() == 3)
          set.coordIndex.push_back({t[0], t[1], t[2]});
      }
    // IFC4's NormalIndex (dropped later) indexes normals separately; only the per-point form is used.
    const bool separateNormalIndex = attributeValue(item, "NormalIndex").isList();
    if (const Value v = attributeValue(item, "Normals"); v.isList() && !separateNormalIndex)
      for (Value n : v.asList()) {
        const std::vector<double> d = realMembers(n);
        // Directions, so the length unit is not applied to them.
        set.normals.push_back({d.size() > 0 ? d[0] : 0.0, d.size() > 1 ? d[1] : 0.0, d.size() > 2 ? d[2] : 0.0});
      }
    // Normals are used when there is one per coordinate or one per PnIndex entry. With 8
    // coordinates, 12 normals fit a PnIndex of 12 entries, but without one they match nothing and
    // are dropped, not assigned to the wrong points.
    if (!set.normals.empty() && set.normals.size() != set.coordinates.size() &&
        (set.pnIndex.empty() || set.normals.size() != set.pnIndex.size()))
      set.normals.clear();
    return kernel::meshTriangulatedFaceSet(set, options);
  }
  kernel::PolygonalFaceSet set;
  set.coordinates = std::move(coords);
  set.closed = closed;
  set.pnIndex = std::move(pn);
  for (const Entity& f : entityListAttribute(item, "Faces")) {
    kernel::IndexedPolygonalFace face;
    if (const Value v = attributeValue(f, "CoordIndex"); v.isList())
      face.coordIndex = v.asIntList();
    // The attribute exists on faces with holes; on other faces the value is no list and the face
    // keeps its outline alone.
    if (const Value v = attributeValue(f, "InnerCoordIndices"); v.isList())
      for (Value inner : v.asList())
        face.innerCoordIndices.push_back(inner.asIntList());
    set.faces.push_back(std::move(face));
  }
  return kernel::meshPolygonalFaceSet(set, options);
}

// Goes through the mesh, so a boolean works on the same triangles that would be drawn, and
// polygonal faces arrive already split.
std::vector<kernel::PolygonFace> Interpreter::faceSetFaces(const Entity& item) const {
  return trianglesAsFaces(faceSetMesh(item));
}

namespace {

// One item's part of meshItems or shapeItems, kept apart while the items convert on several
// threads and joined in the items' order.
struct ItemMesh {
  // Unset for an ignored item and for one that threw. A mesh and failures can stand together when
  // parts of the item were left out.
  std::optional<Mesh> mesh;
  std::vector<ItemFailure> failures;
};

struct ItemShape {
  TopoDS_Shape shape;
  std::vector<ItemFailure> failures;
  // Which file face each built face came from, kept so that a face that fails to mesh later can
  // still be named.
  FaceOrigins origins;
};

} // namespace

// Converts each item into a slot of its own and joins the slots afterwards. The slots are made up
// front, so the threads write without a lock, and the joined result does not depend on which item
// finished first.
MeshResult Interpreter::meshItems(const std::vector<Entity>& items, ThreadTurns* turns) const {
  std::vector<ItemMesh> parts(items.size());
  shareOrRun(turns, items.size(), [&](std::size_t i) {
    const Entity& item = items[i];
    if (!item || isIgnoredItem(item))
      return;
    ItemMesh& part = parts[i];
    // Whatever one item throws becomes its failure, so the others still convert. The mesh is
    // stored last, after the checks, so a failing item adds no half-finished triangles.
    try {
      Mesh m = meshItem(item, part.failures);
      if (!finiteMesh(m))
        throw kernel::GeometryError("non-finite coordinates");
      // An item that converts to nothing without saying why would leave its product without it,
      // or without geometry at all, unreported.
      if (m.faces.empty() && part.failures.empty())
        throw kernel::GeometryError("converted to no triangles");
      part.mesh = std::move(m);
    } catch (...) {
      part.failures.push_back({item.id(), std::string(item.typeName()), kernel::currentFailureReason()});
    }
  });
  MeshResult out;
  for (ItemMesh& part : parts) {
    out.failures.insert(out.failures.end(), std::make_move_iterator(part.failures.begin()),
                        std::make_move_iterator(part.failures.end()));
    if (part.mesh)
      kernel::appendMesh(out.mesh, *part.mesh);
  }
  return out;
}

// Works as meshItems does but gives shapes, for booleans and cuts. A null shape is accepted when a
// failure already explains it, and is reported here when none does.
ShapeResult Interpreter::shapeItems(const std::vector<Entity>& items, ThreadTurns* turns) const {
  std::vector<ItemShape> parts(items.size());
  shareOrRun(turns, items.size(), [&](std::size_t i) {
    const Entity& item = items[i];
    if (!item || isIgnoredItem(item))
      return;
    ItemShape& part = parts[i];
    try {
      part.shape = shapeItem(item, part.failures, &part.origins);
      if (part.shape.IsNull() && part.failures.empty())
        throw kernel::GeometryError("converted to no shape");
    } catch (...) {
      part.shape.Nullify();
      part.failures.push_back({item.id(), std::string(item.typeName()), kernel::currentFailureReason()});
    }
  });
  ShapeResult out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    ItemShape& part = parts[i];
    out.failures.insert(out.failures.end(), std::make_move_iterator(part.failures.begin()),
                        std::make_move_iterator(part.failures.end()));
    out.origins.insert(part.origins.begin(), part.origins.end());
    if (!part.shape.IsNull()) {
      // Shapes and their items are added together and stay parallel: if the second of three items
      // fails, two shapes remain, beside items 0 and 2.
      out.shapes.push_back(std::move(part.shape));
      out.items.push_back(items[i]);
    }
  }
  return out;
}

// Tries the direct ways to a mesh first; what matches none of them, or is given up by one, reaches
// shapeItem and the mesher at the end. Failures of parts are added to `failures`, and a failure of
// the whole item is thrown for the caller to record.
kernel::Mesh Interpreter::meshItem(const Entity& item, std::vector<ItemFailure>& failures) const {
  kernel::FaceSetOptions fso;
  fso.weld = meshOptions_.weld;
  if (item.isA("IfcMappedItem"))
    return mappedItemMesh(item, failures);
  if (item.isA("IfcTriangulatedFaceSet") || item.isA("IfcPolygonalFaceSet"))
    return faceSetMesh(item);
  if (isAlignmentSolid(item))
    return alignmentSolidMesh(*this, item);
  // IFC2X3 derives the brep with voids from the manifold brep, not from the faceted one.
  if (item.isA("IfcFacetedBrep") || item.isA("IfcFacetedBrepWithVoids")) {
    Mesh m = kernel::meshPolygonFaces(shellFaces(entityAttribute(item, "Outer")), true, fso);
    // Measured before the loop appends to `m`: each void is compared with the outer shell, not
    // with a mesh that already holds other voids.
    const kernel::Bounds outerBox = kernel::meshBounds(m);
    const double outerVolume = std::abs(kernel::meshVolume(m));
    for (const Entity& v : entityListAttribute(item, "Voids")) {
      Mesh inner = kernel::meshPolygonFaces(shellFaces(v), true, fso);
      // The void's faces are drawn as they are, not cut: one that cannot lie inside the solid
      // would show as a second, inside-out solid (or cancel the solid out).
      if (!canBeVoidOf(outerBox, outerVolume, inner)) {
        failures.push_back({v.id(), std::string(v.typeName()), "void left out: it does not lie inside the solid"});
        continue;
      }
      // A void's shell is wound like a solid, facing out. Turned round, its faces look into the
      // hollow and its volume counts against the outer one.
      kernel::flipWinding(inner);
      kernel::appendMesh(m, inner);
    }
    return m;
  }
  // Models with advanced faces have curved surfaces that polygons cannot give, so they go on to
  // shapeItem.
  if ((item.isA("IfcShellBasedSurfaceModel") || item.isA("IfcFaceBasedSurfaceModel")) && !hasAdvancedFaces(item)) {
    Mesh m;
    const bool shellBased = item.isA("IfcShellBasedSurfaceModel");
    for (const Entity& shell : entityListAttribute(item, shellBased ? "SbsmBoundary" : "FbsmFaces")) {
      if (!shell.isA("IfcConnectedFaceSet"))
        throw UnsupportedItem("shell of type " + std::string(shell.typeName()));
      kernel::appendMesh(m, kernel::meshPolygonFaces(shellFaces(shell), shell.isA("IfcClosedShell"), fso));
    }
    return m;
  }
  // The tapered extrusion is a kind of this type and has a second profile, which the direct way
  // does not read, so it is excluded by name.
  if (item.isA("IfcExtrudedAreaSolid") && !item.isA("IfcExtrudedAreaSolidTapered")) {
    const std::vector<kernel::Profile> ps = profiles(requireEntity(item, "SweptArea"));
    const Vec3 dir = direction(requireEntity(item, "ExtrudedDirection"));
    if (auto m = directExtrusion(ps, dir, len(requireReal(item, "Depth")),
                                 axisPlacement(entityAttribute(item, "Position")), meshOptions_))
      return std::move(*m);
  }
  // An InnerRadius that is missing counts as 0, a solid bar. The clock starts after the directrix
  // has been read, so interpretation is not counted as meshing.
  if (item.isA("IfcSweptDiskSolid")) {
    const kernel::Curve directrix = sweptDiskDirectrix(item);
    const double radius = len(requireReal(item, "Radius"));
    const double inner = len(realAttribute(item, "InnerRadius").value_or(0.0));
    // Meshed directly: a closed tube with every vertex on the bar's surface, where the solid of
    // makeSweptDisk (kept for cuts) is a compound of overlapping pieces.
    StageClock clock(meshingNs_);
    return kernel::meshSweptDisk(directrix, radius, inner, meshOptions_);
  }
  // Tries the quicker cut on meshes, then the boolean on shapes. While the guard holds, shapeItem
  // must not be called on this same item, since it would report that the item refers back to
  // itself; that is why the fallbacks use differenceShape.
  if (item.isA("IfcBooleanResult") && isDifference(item)) {
    // On the path while its operands are converted, as shapeItem puts the items it converts.
    const OnNestingPath onPath(item);
    // Held back until it is settled whether this reading of the operands is used. Where the
    // operands are read a second time they report again into `failures`, and adding both lists
    // would name each fault twice.
    std::vector<ItemFailure> operandFailures;
    FaceOrigins origins;
    const DifferenceOperands operands = differenceOperands(item, operandFailures, true, &origins);
    if (!operands.cutters.empty() || !operands.convexCutters.empty())
      if (std::optional<Mesh> m = cutOperandsMesh(operands)) {
        failures.insert(failures.end(), operandFailures.begin(), operandFailures.end());
        return std::move(*m);
      }
    // Operands read in pieces serve the mesh cut only. When that gives no result they are read
    // again whole for the boolean on shapes, and the first reading's failures are dropped.
    if (operands.pieces) {
      const TopoDS_Shape cut = differenceShape(item, differenceOperands(item, failures, false, &origins), failures);
      return triangulate(cut, item, origins, failures);
    }
    failures.insert(failures.end(), operandFailures.begin(), operandFailures.end());
    return triangulate(differenceShape(item, operands, failures), item, origins, failures);
  }
  FaceOrigins origins;
  const TopoDS_Shape shape = shapeItem(item, failures, &origins);
  return triangulate(shape, item, origins, failures);
}

// Subtracts the void shells from the outer shape. Without voids the outer shape is returned uncut;
// voids that are skipped or fail are reported, and the solid is kept with the others cut out.
TopoDS_Shape Interpreter::hollowed(const Entity& item, const std::vector<Entity>& voidEntities,
                                   const TopoDS_Shape& outer, const std::vector<TopoDS_Shape>& voids,
                                   std::vector<ItemFailure>& failures) const {
  if (voids.empty())
    return outer;
  // One void that fails is reported under its own id; with three, the failure names the brep and
  // gives the number.
  const kernel::CutResult cut = kernel::cutAll(outer, voids, booleanOptions());
  // The cut does not say which voids it skipped or failed; a single one is named.
  const Entity& named = voidEntities.size() == 1 ? voidEntities.front() : item;
  if (cut.skippedCutters > 0)
    failures.push_back({named.id(), std::string(named.typeName()),
                        std::to_string(cut.skippedCutters) + " void(s) left out: outside the solid"});
  if (cut.failedCutters > 0)
    failures.push_back({named.id(), std::string(named.typeName()),
                        std::to_string(cut.failedCutters) + " void(s) left out: they could not be subtracted" +
                            firstReason(cut.firstFailure)});
  // A cut can succeed and leave a shape without faces, which is not null and would otherwise pass
  // as a result.
  if (!TopExp_Explorer(cut.shape, TopAbs_FACE).More())
    throw kernel::GeometryError(item.label() + ": its voids leave nothing of the solid");
  return cut.shape;
}

// Builds an item as a shape whatever its type. The guard covers the recursion through CSG trees
// and operands. The order of the tests matters: a type test also matches derived types, so special
// kinds come before the general ones.
TopoDS_Shape Interpreter::shapeItem(const Entity& item, std::vector<ItemFailure>& failures,
                                    FaceOrigins* origins) const {
  const OnNestingPath onPath(item);
  // Must come before the fixed-reference sweep below, which would also match a sweep along an
  // alignment curve. A surface is left open, as it encloses nothing.
  if (isAlignmentSolid(item)) {
    kernel::BrepOptions bo;
    bo.makeSolid = !isAlignmentSurface(item);
    return kernel::makeFacetedBrep(trianglesAsFaces(alignmentSolidMesh(*this, item)), bo);
  }
  // Tested before IfcExtrudedAreaSolid, which would match it too and ignore the end profile.
  if (item.isA("IfcExtrudedAreaSolidTapered")) {
    return kernel::extrudeTapered(profiles(requireEntity(item, "SweptArea")),
                                  profiles(requireEntity(item, "EndSweptArea")),
                                  direction(requireEntity(item, "ExtrudedDirection")), len(requireReal(item, "Depth")),
                                  axisPlacement(entityAttribute(item, "Position")));
  }
  if (item.isA("IfcRevolvedAreaSolidTapered")) {
    const Entity axis = requireEntity(item, "Axis");
    const Entity ad = entityAttribute(axis, "Axis");
    // The axis direction is optional and defaults to z.
    return kernel::revolveTapered(profiles(requireEntity(item, "SweptArea")),
                                  profiles(requireEntity(item, "EndSweptArea")),
                                  point(entityAttribute(axis, "Location")), ad ? direction(ad) : Vec3{0, 0, 1},
                                  angle(requireReal(item, "Angle")), axisPlacement(entityAttribute(item, "Position")));
  }
  if (item.isA("IfcExtrudedAreaSolid")) {
    const TopoDS_Shape profile = profileShape(requireEntity(item, "SweptArea"));
    const Vec3 dir = direction(requireEntity(item, "ExtrudedDirection"));
    return kernel::extrude(profile, dir, len(requireReal(item, "Depth")),
                           axisPlacement(entityAttribute(item, "Position")));
  }
  if (item.isA("IfcRevolvedAreaSolid")) {
    const TopoDS_Shape profile = profileShape(requireEntity(item, "SweptArea"));
    const Entity axis = requireEntity(item, "Axis");
    const Vec3 o = point(entityAttribute(axis, "Location"));
    const Entity ad = entityAttribute(axis, "Axis");
    const Vec3 d = ad ? direction(ad) : Vec3{0, 0, 1};
    return kernel::revolve(profile, o, d, angle(requireReal(item, "Angle")),
                           axisPlacement(entityAttribute(item, "Position")));
  }
  if (item.isA("IfcSweptDiskSolid"))
    return sweptDisk(item);
  if (item.isA("IfcBooleanResult"))
    return booleanShape(item, failures, origins);
  // The CSG solid stays on the path while its root converts, so a tree that leads back to the
  // solid is refused rather than followed without end.
  if (item.isA("IfcCsgSolid"))
    return shapeItem(requireEntity(item, "TreeRootExpression"), failures, origins);
  if (item.isA("IfcCsgPrimitive3D")) {
    const Matrix4 pos = axisPlacement(entityAttribute(item, "Position"));
    if (item.isA("IfcBlock"))
      return kernel::makeBlock(len(requireReal(item, "XLength")), len(requireReal(item, "YLength")),
                               len(requireReal(item, "ZLength")), pos);
    if (item.isA("IfcRightCircularCylinder"))
      return kernel::makeCylinder(len(requireReal(item, "Radius")), len(requireReal(item, "Height")), pos);
    if (item.isA("IfcRightCircularCone"))
      return kernel::makeCone(len(requireReal(item, "BottomRadius")), len(requireReal(item, "Height")), pos);
    if (item.isA("IfcSphere"))
      return kernel::makeSphere(len(requireReal(item, "Radius")), pos);
    if (item.isA("IfcRectangularPyramid"))
      return kernel::makeRectangularPyramid(len(requireReal(item, "XLength")), len(requireReal(item, "YLength")),
                                            len(requireReal(item, "Height")), pos);
    // The enclosing test matched the general primitive type, so a kind not listed above is named
    // here.
    throw UnsupportedItem("CSG primitive of type " + std::string(item.typeName()));
  }
  if (item.isA("IfcFixedReferenceSweptAreaSolid") || item.isA("IfcSurfaceCurveSweptAreaSolid")) {
    const TopoDS_Shape profile = profileShape(requireEntity(item, "SweptArea"));
    const kernel::Curve directrix = trimmedDirectrix(requireEntity(item, "Directrix"), item);
    Vec3 ref{1, 0, 0};
    if (item.isA("IfcFixedReferenceSweptAreaSolid")) {
      ref = direction(requireEntity(item, "FixedReference"));
    } else {
      const Entity surface = requireEntity(item, "ReferenceSurface");
      if (!surface.isA("IfcPlane"))
        throw UnsupportedItem("surface curve sweep on " + std::string(surface.typeName()));
      const Matrix4 plane = axisPlacement(entityAttribute(surface, "Position"));
      // Elements 8 to 10 are the z axis of the plane's placement, which is its normal; the profile
      // keeps its orientation relative to that.
      ref = {plane[8], plane[9], plane[10]};
    }
    return kernel::sweepProfile(profile, directrix, ref, axisPlacement(entityAttribute(item, "Position")));
  }
  // Unlike meshItem, which draws the voids' faces turned round, this subtracts them, because a
  // boolean needs a real solid with hollows.
  if (item.isA("IfcFacetedBrep") || item.isA("IfcFacetedBrepWithVoids")) {
    kernel::BrepOptions bo;
    TopoDS_Shape outer = kernel::makeFacetedBrep(shellFaces(entityAttribute(item, "Outer")), bo);
    std::vector<TopoDS_Shape> voids;
    std::vector<Entity> voidEntities = entityListAttribute(item, "Voids");
    for (const Entity& v : voidEntities)
      voids.push_back(kernel::makeFacetedBrep(shellFaces(v), bo));
    return hollowed(item, voidEntities, outer, voids, failures);
  }
  // Tested before the plain surface models, whose polygon reading refuses faces with surfaces of
  // their own.
  if ((item.isA("IfcShellBasedSurfaceModel") || item.isA("IfcFaceBasedSurfaceModel")) && hasAdvancedFaces(item))
    return advancedBrep(item, failures, origins);
  if (item.isA("IfcShellBasedSurfaceModel") || item.isA("IfcFaceBasedSurfaceModel")) {
    std::vector<TopoDS_Shape> shells;
    const bool shellBased = item.isA("IfcShellBasedSurfaceModel");
    for (const Entity& shell : entityListAttribute(item, shellBased ? "SbsmBoundary" : "FbsmFaces")) {
      kernel::BrepOptions bo;
      // Only a closed shell bounds a volume; an open one stays a surface.
      bo.makeSolid = shell.isA("IfcClosedShell");
      shells.push_back(kernel::makeFacetedBrep(shellFaces(shell), bo));
    }
    return compoundOf(shells);
  }
  if (item.isA("IfcTriangulatedFaceSet") || item.isA("IfcPolygonalFaceSet")) {
    kernel::BrepOptions bo;
    // When the file does not say, the set is taken as closed, so that a boolean has a solid to
    // work with.
    bo.makeSolid = boolAttribute(item, "Closed").value_or(true);
    return kernel::makeFacetedBrep(faceSetFaces(item), bo);
  }
  if (item.isA("IfcMappedItem"))
    return mappedItemShape(item, failures, origins);
  if (item.isA("IfcAdvancedBrep"))
    return advancedBrep(item, failures, origins);
  throw UnsupportedItem("item of type " + std::string(item.typeName()));
}

// Gives the part of the directrix between StartParam and EndParam, or all of it when neither is
// given. What a parameter means depends on the curve: point numbers on a polyline, the segments'
// own parameters on a composite curve, and otherwise a length where the numbers can be nothing
// else.
kernel::Curve Interpreter::trimmedDirectrix(const Entity& directrix, const Entity& item) const {
  const std::optional<double> start = realAttribute(item, "StartParam");
  const std::optional<double> end = realAttribute(item, "EndParam");
  std::vector<Vec3> pts;
  if (polylinePoints(directrix, pts)) {
    if (!start && !end)
      return kernel::polylineCurve(pts);
    // A polyline of four points has parameters 0 to 3, so the default end of 4 lies past its last
    // point and cuts nothing off.
    return kernel::trimPolyline(pts, start.value_or(0.0), end.value_or(static_cast<double>(pts.size())));
  }
  if (!start && !end)
    return curve(directrix);
  // Composite curves: the parameter is the segments' own parameters concatenated, so an EndParam
  // equal to their sum (as Revit and Tekla write it) is the whole bar.
  if (directrix.isA("IfcCompositeCurve"))
    if (const auto segments = parameterisedCurve(directrix))
      return kernel::trimByParameter(*segments, start.value_or(0.0),
                                     end.value_or(std::numeric_limits<double>::infinity()));
  kernel::Curve c = curve(directrix);
  // Other directrices: exporters write either the whole curve's parameter range (0 to its length
  // in file units, or 0 to 1, or 0 to the segment count) or a trimmed curve whose own trims
  // already bound it. Trim by length only when the range is clearly a shorter length.
  const double s = start.value_or(0.0);
  // A missing end counts as 0, which the test below turns into the whole curve.
  const double e = end.value_or(0.0);
  // The curve's length is measured as the sum of fine chords, and the same samples serve for the
  // trim.
  const std::vector<Vec3> samples = kernel::sampleCurve(c, 1e-4);
  double total = 0.0;
  for (std::size_t i = 1; i < samples.size(); ++i)
    total += kernel::length(samples[i] - samples[i - 1]);
  const double lengthRange = len(e - s);
  const double segments = static_cast<double>(c.segments.size());
  // Take one segment of length 10 and a length unit of 0.001. A range of 0 to 5000 is above 2 and
  // means 5, so it trims; 0 to 1 fails the first test and 0 to 10000 the second, since 10 is not
  // below 9.99, and both leave the curve whole.
  if (!(e > segments + 1.0) || !(lengthRange < total * 0.999) || !(lengthRange > 0.0) || s < 0.0)
    return c;
  // Length-based trim over the sampled curve.
  std::vector<Vec3> out;
  const double from = len(s), to = len(e);
  double at = 0.0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double segLen = kernel::length(samples[i] - samples[i - 1]);
    const double a = at, b = at + segLen;
    at = b;
    // Pieces outside the range are passed over. Those of no length are too, as the fractions below
    // divide by the length.
    if (b < from || a > to || segLen <= 0.0)
      continue;
    // With samples at lengths 0, 4 and 10 and a range of 2 to 7, the first piece is kept from 0.5
    // to 1 and the second from 0 to 0.5, giving points at 2, 4 and 7.
    const double t0 = std::max(0.0, (from - a) / segLen);
    const double t1 = std::min(1.0, (to - a) / segLen);
    const Vec3 p0 = samples[i - 1] + (samples[i] - samples[i - 1]) * t0;
    const Vec3 p1 = samples[i - 1] + (samples[i] - samples[i - 1]) * t1;
    // The start is added for the first kept piece alone; later pieces begin where the one before
    // ended.
    if (out.empty())
      out.push_back(p0);
    out.push_back(p1);
  }
  // A range that misses the curve leaves no line to sweep along, so the whole curve is used.
  // Otherwise the result is a polyline through the samples, with arcs replaced by their chords.
  if (out.size() < 2)
    return c;
  return kernel::polylineCurve(out);
}

// Shared by meshItem and sweptDisk, so that a bar drawn and a bar cut follow the same line.
// Trimming comes first, because the parameters count the points of the polyline as written and
// rounding the corners would change them. Without a FilletRadius the corners stay sharp.
kernel::Curve Interpreter::sweptDiskDirectrix(const Entity& item) const {
  kernel::Curve directrix = trimmedDirectrix(requireEntity(item, "Directrix"), item);
  // A polygonal disk's polyline bends round its corners by the fillet radius.
  if (item.isA("IfcSweptDiskSolidPolygonal"))
    if (const std::optional<double> fillet = realAttribute(item, "FilletRadius"))
      directrix = kernel::filletCorners(directrix, len(*fillet));
  return directrix;
}

// The bar as a shape, for booleans and cuts; a bar that is simply drawn is meshed in meshItem
// without it. A missing InnerRadius means no bore.
TopoDS_Shape Interpreter::sweptDisk(const Entity& item) const {
  const kernel::Curve directrix = sweptDiskDirectrix(item);
  const double radius = len(requireReal(item, "Radius"));
  const double inner = len(realAttribute(item, "InnerRadius").value_or(0.0));
  return kernel::makeSweptDisk(directrix, radius, inner);
}

} // namespace ifclib::geom::detail
