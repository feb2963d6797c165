#include "ifclib/geom/kernel/mesher.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Poly_HArray1OfTriangle.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_Failure.hxx>
#include <TColgp_HArray1OfPnt.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Wire.hxx>

#include "ifclib/geom/kernel/mesh_ops.h"
#include "ifclib/geom/kernel/occt_util.h"
#include "ifclib/geom/kernel/polygon_triangulation.h"

namespace ifclib::geom::kernel {
namespace {

// The corners of a wire made only of straight edges, in the wire's order as the face uses it;
// false when any edge is curved, degenerate or not part of the boundary.
[[nodiscard]] bool polygonOfWire(const TopoDS_Wire& wire, const TopoDS_Face& face, std::vector<Vec3>& out) {
  out.clear();
  int edges = 0;
  for (TopExp_Explorer ex(wire, TopAbs_EDGE); ex.More(); ex.Next())
    ++edges;
  int visited = 0;
  for (BRepTools_WireExplorer ex(wire, face); ex.More(); ex.Next(), ++visited) {
    const TopoDS_Edge& edge = ex.Current();
    if (BRep_Tool::Degenerated(edge) || (edge.Orientation() != TopAbs_FORWARD && edge.Orientation() != TopAbs_REVERSED))
      return false;
    if (BRepAdaptor_Curve(edge).GetType() != GeomAbs_Line)
      return false;
    out.push_back(fromPnt(BRep_Tool::Pnt(ex.CurrentVertex())));
  }
  // A wire the explorer cannot walk in one chain (disconnected, branching) is left to the mesher.
  return visited == edges && out.size() >= 3;
}

// Planar faces bounded by straight edges are triangulated here by ear clipping: the corners are
// exactly the points the incremental mesher puts on straight edges, so shared edges still weld,
// and it spares the mesher's per-face set-up, which dominates for walls with many openings.
[[nodiscard]] bool triangulatePlanarFace(const TopoDS_Face& face, Mesh& mesh) {
  BRepAdaptor_Surface surface(face, false);
  if (surface.GetType() != GeomAbs_Plane)
    return false;
  for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next())
    if (ex.Current().Orientation() == TopAbs_INTERNAL || ex.Current().Orientation() == TopAbs_EXTERNAL)
      return false;
  const TopoDS_Wire outerWire = BRepTools::OuterWire(face);
  if (outerWire.IsNull())
    return false;
  std::vector<Vec3> outer;
  if (!polygonOfWire(outerWire, face, outer))
    return false;
  std::vector<std::vector<Vec3>> holes;
  for (TopExp_Explorer ex(face, TopAbs_WIRE); ex.More(); ex.Next()) {
    const TopoDS_Wire& w = TopoDS::Wire(ex.Current());
    if (w.IsSame(outerWire))
      continue;
    std::vector<Vec3> loop;
    if (!polygonOfWire(w, face, loop))
      return false;
    holes.push_back(std::move(loop));
  }
  // The surface normal is X x Y of the plane's frame, which a mirrored (indirect) frame turns
  // against its main direction.
  const gp_Ax3 frame = surface.Plane().Position();
  gp_Dir normal = frame.XDirection().Crossed(frame.YDirection());
  if (face.Orientation() == TopAbs_REVERSED)
    normal.Reverse();
  std::vector<std::uint32_t> tris = triangulatePolygon(outer, holes);
  if (tris.empty())
    return false;
  // Triangles follow the outer loop's turn; the face's orientation decides.
  const Vec3 n{normal.X(), normal.Y(), normal.Z()};
  const bool flip = dot(newellNormal(outer), n) < 0.0;
  const auto base = static_cast<std::uint32_t>(mesh.vertexCount());
  auto push = [&mesh](const Vec3& p) { mesh.vertices.insert(mesh.vertices.end(), {p.x, p.y, p.z}); };
  for (const Vec3& p : outer)
    push(p);
  for (const auto& h : holes)
    for (const Vec3& p : h)
      push(p);
  for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
    if (flip)
      std::swap(tris[t + 1], tris[t + 2]);
    mesh.faces.insert(mesh.faces.end(), {base + tris[t], base + tris[t + 1], base + tris[t + 2]});
  }
  return true;
}

// The chordal deflection for the curved faces of one item: the one asked for, but never finer
// than kRelativeDeflection of the item's size. An absolute deflection alone makes the segment
// count of an arc grow with the square root of its radius, and the incremental mesher's time and
// memory faster still: one profile point put ten thousand kilometres away by a unit mistake
// turns a slab's edge into an arc that would take minutes and gigabytes. Relative to the size, a
// curved face has at most a few hundred segments per radian whatever its coordinates, and such an
// item is drawn coarser. At the default 1 mm every item up to 100 m across keeps the deflection
// asked for, so ordinary models mesh as they always did.
constexpr double kRelativeDeflection = 1e-5;

double itemDeflection(const TopoDS_Shape& shape, double requested) {
  Bnd_Box box;
  BRepBndLib::Add(shape, box, false);
  const double size = box.IsVoid() ? 0.0 : std::sqrt(box.SquareExtent());
  return std::max({requested, 1e-7, size * kRelativeDeflection});
}

void appendTriangulation(const TopoDS_Face& face, Mesh& mesh, std::vector<TopoDS_Face>* untriangulatedFaces) {
  TopLoc_Location loc;
  const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
  // Copies through the exported accessors: the node array's inline layout is not relied on.
  const Handle(TColgp_HArray1OfPnt) nodes = tri.IsNull() ? Handle(TColgp_HArray1OfPnt)() : tri->MapNodeArray();
  const Handle(Poly_HArray1OfTriangle) triangles =
      tri.IsNull() ? Handle(Poly_HArray1OfTriangle)() : tri->MapTriangleArray();
  if (nodes.IsNull() || triangles.IsNull()) {
    if (untriangulatedFaces)
      untriangulatedFaces->push_back(face);
    return;
  }
  const gp_Trsf trsf = loc.Transformation();
  const bool moved = !loc.IsIdentity();
  // Mirroring locations turn the nodes' winding as well.
  const bool flip = (face.Orientation() == TopAbs_REVERSED) != (moved && trsf.IsNegative());
  const auto base = static_cast<std::uint32_t>(mesh.vertexCount());
  const int lowNode = nodes->Lower();
  const int nodeCount = nodes->Length();
  for (int i = nodes->Lower(); i <= nodes->Upper(); ++i) {
    gp_Pnt p = nodes->Value(i);
    if (moved)
      p.Transform(trsf);
    mesh.vertices.insert(mesh.vertices.end(), {p.X(), p.Y(), p.Z()});
  }
  for (int i = triangles->Lower(); i <= triangles->Upper(); ++i) {
    int a, b, c;
    triangles->Value(i).Get(a, b, c);
    a -= lowNode;
    b -= lowNode;
    c -= lowNode;
    if (a < 0 || b < 0 || c < 0 || a >= nodeCount || b >= nodeCount || c >= nodeCount)
      continue;
    if (flip)
      std::swap(b, c);
    mesh.faces.insert(mesh.faces.end(), {base + static_cast<std::uint32_t>(a), base + static_cast<std::uint32_t>(b),
                                         base + static_cast<std::uint32_t>(c)});
  }
}

} // namespace

Mesh triangulate(const TopoDS_Shape& shape, const MeshOptions& options, std::vector<TopoDS_Face>* untriangulatedFaces) {
  if (untriangulatedFaces)
    untriangulatedFaces->clear();
  Mesh mesh;
  if (shape.IsNull())
    return mesh;
  try {
    // A face two solids of the item share (slabs of a split host) is inside the item.
    TopTools_IndexedDataMapOfShapeListOfShape faceSolids;
    TopExp::MapShapesAndUniqueAncestors(shape, TopAbs_FACE, TopAbs_SOLID, faceSolids);
    std::vector<TopoDS_Face> faces;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
      const TopoDS_Face& face = TopoDS::Face(ex.Current());
      if (const TopTools_ListOfShape* solids = faceSolids.Seek(face); solids && solids->Extent() > 1)
        continue;
      faces.push_back(face);
    }

    std::vector<char> done(faces.size(), 0);
    if (options.planarFastPath)
      for (std::size_t i = 0; i < faces.size(); ++i)
        done[i] = triangulatePlanarFace(faces[i], mesh);

    BRep_Builder builder;
    TopoDS_Compound rest;
    builder.MakeCompound(rest);
    bool anyRest = false;
    for (std::size_t i = 0; i < faces.size(); ++i)
      if (!done[i]) {
        builder.Add(rest, faces[i]);
        anyRest = true;
      }
    if (anyRest) {
      IMeshTools_Parameters params;
      params.Deflection = itemDeflection(shape, options.linearDeflection);
      params.Angle = std::clamp(options.angularDeflection, 1e-3, 3.0);
      params.Relative = false;
      params.InParallel = false;
      params.MinSize = std::max(params.Deflection * 0.1, 1e-7);
      BRepMesh_IncrementalMesh mesher(rest, params);
      (void)mesher;
      for (std::size_t i = 0; i < faces.size(); ++i)
        if (!done[i])
          appendTriangulation(faces[i], mesh, untriangulatedFaces);
    }
  } catch (const Standard_Failure& e) {
    throw GeometryError(std::string("meshing failed: ") + e.GetMessageString());
  }
  if (options.weld)
    weldVertices(mesh, options.weldTolerance);
  computeNormals(mesh);
  return mesh;
}

} // namespace ifclib::geom::kernel
