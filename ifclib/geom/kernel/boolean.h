#pragma once
// Booleans, half-space clipping and opening cuts on OpenCASCADE shapes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <BRepAlgoAPI_BuilderAlgo.hxx>
#include <TopoDS_Shape.hxx>

#include "ifclib/geom/kernel/convex_cut.h"
#include "ifclib/geom/kernel/curve.h"
#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

enum class BooleanOperation { Difference, Union, Intersection };

class WorkBudget;

struct BooleanOptions {
  // Gap and overlap tolerance in metres (OpenCASCADE's fuzzy value): faces this close count as
  // touching, which keeps flush openings and coplanar clippings from leaving slivers.
  double fuzzyValue = 1e-5;
  // Threads a cut may run on, the calling one included (values below 1 count as 1). The caller
  // owns the thread budget: a converter running on N threads passes what its other work leaves
  // free, so that one conversion thread stays one thread. The result does not depend on it.
  int maxThreads = 1;
  // Scale of the work bound every boolean runs under (see WorkBudget): 1 is the bound, values of
  // 0 or less run without one.
  double workBound = 1.0;
  // The budget that every boolean of one cut draws on, where the caller keeps one for the whole
  // cut (all its attempts and fallbacks, all of a host's shapes); null gives each operation a
  // budget of its own operands' size. Not owned; it must outlive the calls that take it.
  WorkBudget* budget = nullptr;
};

// The reason a boolean past its work bound gives, first in the message of WorkBoundExceeded.
inline constexpr std::string_view kWorkBoundReason = "the boolean ran past its work bound";

// The CPU time that the booleans of one cut may take in all, on whichever threads they run:
// four times scale * (1 s + 1 ms per face of the operands), the faces of the host and of all its
// cutters (see internal/work_bound.cpp for why CPU time and why these numbers). Each boolean is
// broken off once it has used what is left, or scale * (1 s + 1 ms per face) of its own operands;
// after that, every boolean that draws on it fails at once.
// Thread-safe.
class WorkBudget {
public:
  explicit WorkBudget(std::size_t faces, double scale = 1.0);
  WorkBudget(const WorkBudget&) = delete;
  WorkBudget& operator=(const WorkBudget&) = delete;

  // False for a scale of 0 or less: nothing is ever broken off.
  [[nodiscard]] bool bounded() const { return seconds_ > 0.0; }
  [[nodiscard]] double remaining() const;
  [[nodiscard]] bool exhausted() const { return exhausted_.load(std::memory_order_relaxed); }
  void spend(double cpuSeconds);
  void exhaust() { exhausted_.store(true, std::memory_order_relaxed); }
  // kWorkBoundReason and the budget: "... (<s> s of CPU time for <n> faces)".
  [[nodiscard]] std::string reason() const;

private:
  std::size_t faces_;
  double seconds_;
  std::atomic<std::int64_t> spentNs_{0};
  std::atomic<bool> exhausted_{false};
};

// Faces of `shape`, each occurrence counted (the size a work budget is tied to).
[[nodiscard]] std::size_t faceCount(const TopoDS_Shape& shape);

// A boolean that OpenCASCADE broke off at its work bound, or that found its budget spent;
// what() is the budget's reason().
class WorkBoundExceeded : public GeometryError {
public:
  using GeometryError::GeometryError;
};

// Builds the boolean or splitter `algo` (its arguments and tools set) on this thread, not on
// OpenCASCADE's pool, drawing on options.budget, or on a budget of `faces` faces when there is
// none; throws WorkBoundExceeded when it was broken off or the budget was spent. For booleans
// that cannot go through booleanOp.
void buildBounded(BRepAlgoAPI_BuilderAlgo& algo, std::size_t faces, const BooleanOptions& options);

// first - second, first + second or first * second. Throws GeometryError when OpenCASCADE
// reports an error, WorkBoundExceeded past the work bound; an empty result (e.g. a cutter
// enclosing the operand) is a valid, empty shape.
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
  // Whether an attempt ran past its work bound; the cut then stops there (see cutAll).
  bool workBoundReached = false;
};

// Subtracts all `cutters` from `host` in one boolean (the cost of one cut with many tools, not
// of many cuts). Cutters whose bounds miss the host are left out first. With many cutters
// (more than about 60) the host is split at gaps between them into slabs that share their split
// faces, and each slab is cut with its own cutters, which keeps the cost linear; the result is
// then a compound of solids whose shared faces `triangulate` leaves out; the slabs are cut on
// up to options.maxThreads threads (the calling one and at most three more). Each combined cut
// must pass plausibleCut; when it fails or does not pass, it is tried once more with ten times
// the fuzzy value, and then that batch's cutters are subtracted one at a time (each step tried
// and checked the same way) and those that fail are counted; the host is never lost. An attempt
// past its work bound ends its batch: what it would try next is the same work again, so the
// batch's remaining cutters count as failed and the shape stays as it was. The cut draws on
// options.budget, or on a budget of its own of the host's and the overlapping cutters' faces.
// When the split into slabs fails, the host is cut whole (unless the split ran past its bound:
// then it stays uncut). The first failure's reason is kept in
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
