#pragma once
// Subtraction of convex polyhedra from a convex polyhedron straight to a mesh, without
// OpenCASCADE's boolean. Walls, slabs and plates cut by box openings and by plane clippings are
// the bulk of all cuts in building models; there every face of the result is a piece of a host
// face outside all cutters or a piece of a cutter face inside the host, and the pieces follow
// from clipping convex polygons by planes, in microseconds where the general boolean takes
// milliseconds per cutter. A host that is no convex polyhedron but a closed shell of planar
// faces (most exported walls with gables and steps) is cut the same way, its inside told by a
// partition of space by its face planes.

#include <optional>
#include <vector>

#include <TopoDS_Shape.hxx>

#include "ifclib/geom/kernel/face_set.h"
#include "ifclib/geom/kernel/mesher.h"
#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

// One planar face of a convex polyhedron: its corners wound counter-clockwise seen from
// outside, and its plane (unit outward normal; points p on it satisfy dot(normal, p) == offset).
// `inner` marks a face that one convex piece of a larger solid shares with another piece: it
// lies inside that solid and is no part of its surface.
struct ConvexFace {
  std::vector<Vec3> corners;
  Vec3 normal;
  double offset = 0.0;
  bool inner = false;
};

// A closed convex polyhedron as its faces.
struct ConvexPolyhedron {
  std::vector<ConvexFace> faces;
  Bounds bounds;
};

// The shape as a convex polyhedron: exactly one solid (a compound holding only it is fine), every
// face planar with one boundary of straight edges, closed, and every vertex on the inner side of
// every face's plane within `tolerance`. nullopt for anything else (curved faces, holes in
// faces, concave solids, shells).
[[nodiscard]] std::optional<ConvexPolyhedron> convexPolyhedron(const TopoDS_Shape& shape, double tolerance);

// A plane by its unit normal and offset: dot(normal, p) == offset; its back is the side away
// from the normal.
struct ClipPlane {
  Vec3 normal;
  double offset = 0.0;
};

// A simple polygon in its XY plane as convex polygons that tile it: itself when convex, else the
// triangles of its triangulation. Empty for fewer than three corners, no area, or a polygon
// whose triangles do not tile it (a self-intersecting one).
[[nodiscard]] std::vector<std::vector<Vec3>> convexParts(const std::vector<Vec3>& polygon);

// The prism swept by a convex polygon (in its XY plane) along `delta`, mapped by `frame`.
[[nodiscard]] ConvexPolyhedron convexExtrusion(const std::vector<Vec3>& polygon, const Vec3& delta,
                                               const Matrix4& frame);

// The prism swept by a simple polygon (in its XY plane) along `delta`, mapped by `frame`, as the
// prisms over its convexParts, their shared sides marked inner. Empty when convexParts is.
[[nodiscard]] std::vector<ConvexPolyhedron> convexExtrusionPieces(const std::vector<Vec3>& polygon, const Vec3& delta,
                                                                  const Matrix4& frame);

// The box [min, max] as a convex polyhedron.
[[nodiscard]] ConvexPolyhedron convexBox(const Vec3& min, const Vec3& max);

// The part of `solid` behind every plane (each cut closed by a face on its plane); empty faces
// when nothing is left. Points within `tolerance` of a plane count as on it.
[[nodiscard]] ConvexPolyhedron clipConvex(const ConvexPolyhedron& solid, const std::vector<ClipPlane>& planes,
                                          double tolerance);

// The polyhedron as an OpenCASCADE solid of planar faces, built from shared edges where its faces
// close up and sewn where they do not or the building fails. Throws GeometryError when sewing
// fails too (it has no faces), naming the building's failure where there was one.
[[nodiscard]] TopoDS_Shape convexSolid(const ConvexPolyhedron& solid);

// host - cutters, meshed: triangles wound outward, vertices welded and normals computed as
// `triangulate` does (options.weld, options.weldTolerance). Points closer than `tolerance` to a
// plane count as on it, so that flush and touching cutters leave no slivers: a host face on a
// cutter's face is removed where the cutter lies on the material side, a cutter face on the
// host's boundary is never part of the result, and of two cutters' coincident faces one is kept
// where they face the same way and neither where they face each other. Each face's pieces are
// joined and triangulated as one polygon with holes; corners closer than `tolerance` are one,
// and the mesh is closed and consistently wound. An empty mesh means the cutters take the whole
// host. nullopt (the caller then uses the general boolean) when the host or a cutter whose bounds
// meet the host's is not a convex polyhedron, when options.weld is off, or when the pieces do not
// close up (planes meeting at grazing angles).
[[nodiscard]] std::optional<Mesh> cutConvexMesh(const TopoDS_Shape& host, const std::vector<TopoDS_Shape>& cutters,
                                                const MeshOptions& options, double tolerance);

// The same with cutters given as convex polyhedra besides (or instead of) shapes, for cutters
// made as convex pieces that need no solid of their own.
[[nodiscard]] std::optional<Mesh> cutConvexMesh(const TopoDS_Shape& host, const std::vector<TopoDS_Shape>& cutters,
                                                const std::vector<ConvexPolyhedron>& convexCutters,
                                                const MeshOptions& options, double tolerance);

// The same with the host given as convex pieces (convexExtrusionPieces) whose union it is.
[[nodiscard]] std::optional<Mesh> cutConvexMesh(const std::vector<ConvexPolyhedron>& hostPieces,
                                                const std::vector<TopoDS_Shape>& cutters,
                                                const std::vector<ConvexPolyhedron>& convexCutters,
                                                const MeshOptions& options, double tolerance);

// The same with every cutter given as a convex polyhedron. The pieces' inner faces are left out of the result, and a
// cutter face on one of them bounds the piece on its outer side only.
[[nodiscard]] std::optional<Mesh> cutConvexMesh(const std::vector<ConvexPolyhedron>& hostPieces,
                                                const std::vector<ConvexPolyhedron>& cutters,
                                                const MeshOptions& options, double tolerance);

// host - cutters for a host given as the faces of one closed shell (a faceted boundary
// representation), convex or not, meshed as cutConvexMesh does, under the same rules for flush
// and touching cutters. The host's faces outside every cutter are clipped as cutConvexMesh clips
// a convex host's; the cutters' faces are kept where a tree of the host's face planes puts them
// inside the host, a piece on one of those planes only where the host lies on both sides of it
// (never on the host's boundary). The faces may be wound either way as long as all wind alike.
// nullopt (the caller then uses the general boolean) for faces with inner bounds, faces off
// their plane by more than `tolerance`, faces that do not close up, a cutter reaching the host
// that is not a convex polyhedron, options.weld off, or a result that is not closed.
[[nodiscard]] std::optional<Mesh> cutPolyhedronMesh(const std::vector<PolygonFace>& hostFaces,
                                                    const std::vector<TopoDS_Shape>& cutters,
                                                    const std::vector<ConvexPolyhedron>& convexCutters,
                                                    const MeshOptions& options, double tolerance);

} // namespace ifclib::geom::kernel
