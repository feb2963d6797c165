#pragma once
// Booleans, half-space clipping and opening cuts on OpenCASCADE shapes.

#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>

#include "ifclib/geom/kernel/convex_cut.h"
#include "ifclib/geom/kernel/curve.h"
#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

enum class BooleanOperation { Difference, Union, Intersection };

struct BooleanOptions {
  // Gap and overlap tolerance in metres (OpenCASCADE's fuzzy value): faces this close count as
  // touching, which keeps flush openings and coplanar clippings from leaving slivers.
  double fuzzyValue = 1e-5;
  // Threads a cut may run on, the calling one included (values below 1 count as 1). The caller
  // owns the thread budget: a converter running on N threads passes what its other work leaves
  // free, so that one conversion thread stays one thread. The result does not depend on it.
  int maxThreads = 1;
};

// first - second, first + second or first * second. Throws GeometryError when OpenCASCADE
// reports an error; an empty result (e.g. a cutter enclosing the operand) is a valid, empty shape.
// Both operands must be the caller's own: their planar faces' edges are given stored 2D curves
// (the same for every later reader; cutAll does the same to its host and cutters).
[[nodiscard]] TopoDS_Shape booleanOp(BooleanOperation op, const TopoDS_Shape& first, const TopoDS_Shape& second,
                                     const BooleanOptions& options = {});

struct CutResult {
  TopoDS_Shape shape;
  // Cutters that overlap the host but could not be subtracted (the shape lacks them).
  std::size_t failedCutters = 0;
  // Cutters skipped because their bounds miss the host's.
  std::size_t skippedCutters = 0;
  // Why the first attempt that failed on the way did (see cutAll): the failure's reason as
  // currentFailureReason gives it, or "implausible result" for a result plausibleCut rejected;
  // empty when none failed. The fallbacks may have made up for it; where failedCutters > 0, it is
  // the first reason of what they could not.
  std::string firstFailure;
};

// Subtracts all `cutters` from `host` in one boolean (the cost of one cut with many tools, not
// of many cuts). Cutters whose bounds miss the host are left out first. With many cutters
// (more than about 60) the host is split at gaps between them into slabs that share their split
// faces, and each slab is cut with its own cutters, which keeps the cost linear; the result is
// then a compound of solids whose shared faces `triangulate` leaves out; the slabs are cut on
// up to options.maxThreads threads (the calling one and at most three more). Each combined cut
// must pass plausibleCut; when it fails or does not pass, it is tried once more with ten times
// the fuzzy value, and then that batch's cutters are subtracted one at a time (each step tried
// and checked the same way) and those that fail are counted; the host is never lost. When the
// split into slabs fails, the host is cut whole. The first failure's reason is kept in
// firstFailure: that of the split when it failed, else of the first slab's batch that failed.
[[nodiscard]] CutResult cutAll(const TopoDS_Shape& host, const std::vector<TopoDS_Shape>& cutters,
                               const BooleanOptions& options = {});

// Whether `result` can be `host` minus `cutters`, by cheap necessary conditions: its tolerances
// stay near the fuzzy value (at most 100 times it, or 10 times the inputs' largest tolerance); its
// vertices lie in the host's box; its box still holds every host vertex at the host's extremes
// that lies outside all cutters' boxes (a cut removes material only inside the cutters); and, for
// a host with a volume, it lost at most what the cutters' boxes overlap of the host's box. False
// rejects results OpenCASCADE returns as done but has collapsed to a sliver, grown past the host
// or left with tolerances of metres.
[[nodiscard]] bool plausibleCut(const TopoDS_Shape& host, const std::vector<TopoDS_Shape>& cutters,
                                const TopoDS_Shape& result, const BooleanOptions& options = {});

// A plane through `point` with normal `normal`.
struct Plane {
  Vec3 point;
  Vec3 normal{0, 0, 1};
};

// IfcHalfSpaceSolid (and IfcBoxedHalfSpace, whose enclosure only bounds the computation) as a
// finite solid large enough to cover `extent`: the side of the plane away from the normal when
// agreementFlag is true (IFC: the normal points away from the material), else the normal's side.
[[nodiscard]] TopoDS_Shape halfSpaceSolid(const Plane& plane, bool agreementFlag, const Bounds& extent);

// IfcPolygonalBoundedHalfSpace: the half space cut down to the prism over `boundary` (a closed
// curve in the XY plane of `boundaryPosition`, swept along that frame's Z both ways).
[[nodiscard]] TopoDS_Shape polygonalBoundedHalfSpace(const Plane& plane, bool agreementFlag,
                                                     const Matrix4& boundaryPosition, const Curve& boundary,
                                                     const Bounds& extent);

// The same solid as convex pieces whose union it is, for cuts that take convex cutters: one
// piece for a convex boundary, one per triangle of the boundary otherwise. Empty when the boundary
// has curved segments or does not split into triangles that tile it.
[[nodiscard]] std::vector<TopoDS_Shape> polygonalBoundedHalfSpacePieces(const Plane& plane, bool agreementFlag,
                                                                        const Matrix4& boundaryPosition,
                                                                        const Curve& boundary, const Bounds& extent);

// The same pieces as convex polyhedra, for cutConvexMesh, without building their solids.
[[nodiscard]] std::vector<ConvexPolyhedron> polygonalBoundedHalfSpacePolyhedra(const Plane& plane, bool agreementFlag,
                                                                              const Matrix4& boundaryPosition,
                                                                              const Curve& boundary,
                                                                              const Bounds& extent);

// Axis-aligned bounds of a shape (empty bounds for a null or empty shape).
[[nodiscard]] Bounds shapeBounds(const TopoDS_Shape& shape);

} // namespace ifclib::geom::kernel
