#include "ifclib/geom/kernel/boolean.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <variant>

#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepAlgoAPI_Splitter.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRep_Builder.hxx>
#include <BRepLib.hxx>
#include <BRep_Tool.hxx>
#include <TopoDS.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Pln.hxx>
#include <BRepBndLib.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <Bnd_Box.hxx>
#include <Standard_Failure.hxx>
#include <TopTools_ListOfShape.hxx>
#include <gp_Ax2.hxx>

#include "base/parallel_for.h"
#include "ifclib/geom/kernel/convex_cut.h"
#include "ifclib/geom/kernel/failure_reason.h"
#include "ifclib/geom/kernel/internal/work_bound.h"
#include "ifclib/geom/kernel/occt_util.h"
#include "ifclib/geom/kernel/polygon_triangulation.h"
#include "ifclib/geom/kernel/profile.h"
#include "ifclib/geom/kernel/solid.h"

namespace ifclib::geom::kernel {
namespace {

Bnd_Box boxOf(const TopoDS_Shape& s) {
  Bnd_Box b;
  BRepBndLib::Add(s, b, false);
  return b;
}

// Stores the 2D curves of the edges on planar faces. Edges built on planes carry none, and the
// boolean asks for them again and again, each time projecting the edge anew; stored once they are
// read back. The shape must be the caller's own and not in use on another thread.
void addPlanePCurves(const TopoDS_Shape& s) {
  for (TopExp_Explorer f(s, TopAbs_FACE); f.More(); f.Next()) {
    const TopoDS_Face& face = TopoDS::Face(f.Current());
    for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next())
      BRepLib::BuildPCurveForEdgeOnPlane(TopoDS::Edge(e.Current()), face);
  }
}

template <typename Algo>
TopoDS_Shape runBoolean(Algo& algo, const TopoDS_Shape& first, const TopTools_ListOfShape& tools,
                        const BooleanOptions& options) {
  TopTools_ListOfShape args;
  args.Append(first);
  algo.SetArguments(args);
  algo.SetTools(tools);
  algo.SetFuzzyValue(std::max(options.fuzzyValue, 0.0));
  algo.SetNonDestructive(true);
  std::size_t faces = faceCount(first);
  for (const TopoDS_Shape& t : tools)
    faces += faceCount(t);
  buildBounded(algo, faces, options);
  if (!algo.IsDone() || algo.HasErrors())
    throw GeometryError("boolean operation failed");
  return algo.Shape();
}

double maxTolerance(const TopoDS_Shape& s) {
  if (s.IsNull())
    return 0.0;
  // A valid shape's vertices are at least as tolerant as their edges, but a failed boolean need
  // not leave a valid shape.
  return std::max(BRep_Tool::MaxTolerance(s, TopAbs_VERTEX), BRep_Tool::MaxTolerance(s, TopAbs_EDGE));
}

double overlapVolume(const Bnd_Box& a, const Bnd_Box& b) {
  if (a.IsVoid() || b.IsVoid())
    return 0.0;
  double a0[3], a1[3], b0[3], b1[3];
  a.Get(a0[0], a0[1], a0[2], a1[0], a1[1], a1[2]);
  b.Get(b0[0], b0[1], b0[2], b1[0], b1[1], b1[2]);
  double v = 1.0;
  for (int k = 0; k < 3; ++k)
    v *= std::max(0.0, std::min(a1[k], b1[k]) - std::max(a0[k], b0[k]));
  return v;
}

// Size of a box that covers `extent` from anywhere near `point`.
double coverSize(const Vec3& point, const Bounds& extent) {
  double r = 1.0;
  if (extent.valid) {
    for (double x : {extent.min.x, extent.max.x})
      for (double y : {extent.min.y, extent.max.y})
        for (double z : {extent.min.z, extent.max.z})
          r = std::max(r, length(Vec3{x, y, z} - point));
  }
  return 4.0 * r;
}

} // namespace

WorkBudget::WorkBudget(std::size_t faces, double scale)
    : faces_(faces), seconds_(detail::kCutAllowance * detail::budgetSeconds(faces, scale)) {}

double WorkBudget::remaining() const {
  return seconds_ - static_cast<double>(spentNs_.load(std::memory_order_relaxed)) * 1e-9;
}

void WorkBudget::spend(double cpuSeconds) {
  spentNs_.fetch_add(static_cast<std::int64_t>(std::max(cpuSeconds, 0.0) * 1e9), std::memory_order_relaxed);
}

std::string WorkBudget::reason() const {
  char text[96];
  std::snprintf(text, sizeof text, " (%.2f s of CPU time for %zu faces)", seconds_, faces_);
  return std::string(kWorkBoundReason) + text;
}

std::size_t faceCount(const TopoDS_Shape& shape) {
  std::size_t n = 0;
  if (!shape.IsNull())
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
      ++n;
  return n;
}

void buildBounded(BRepAlgoAPI_BuilderAlgo& algo, std::size_t faces, const BooleanOptions& options) {
  // The iterator converts products on its own threads; OpenCASCADE's pool would oversubscribe,
  // and the bound's clock is this thread's.
  algo.SetRunParallel(false);
  std::optional<WorkBudget> own;
  WorkBudget* budget = options.budget;
  if (!budget)
    budget = &own.emplace(faces, options.workBound);
  if (!budget->bounded()) {
    algo.Build();
    return;
  }
  if (budget->exhausted() || !(budget->remaining() > 0.0)) {
    budget->exhaust();
    throw WorkBoundExceeded(budget->reason());
  }
  // Each operation is bounded by its own operands' size as well: an operation that runs past
  // that ends the cut at once, however much of the cut's budget is left, since its retries would
  // each take as long (a solid minus a copy of itself).
  const double ownSeconds = detail::budgetSeconds(faces, options.workBound);
  const Handle(detail::WorkBound) bound = new detail::WorkBound(std::min(budget->remaining(), ownSeconds));
  const double start = detail::threadCpuSeconds();
  algo.Build(bound->Start());
  const double used = detail::threadCpuSeconds() - start;
  budget->spend(used);
  if (bound->reached()) {
    budget->exhaust();
    throw WorkBoundExceeded(budget->reason());
  }
}

Bounds shapeBounds(const TopoDS_Shape& shape) {
  Bounds out;
  if (shape.IsNull())
    return out;
  const Bnd_Box b = boxOf(shape);
  if (b.IsVoid())
    return out;
  double x0, y0, z0, x1, y1, z1;
  b.Get(x0, y0, z0, x1, y1, z1);
  out.min = {x0, y0, z0};
  out.max = {x1, y1, z1};
  out.valid = true;
  return out;
}

TopoDS_Shape booleanOp(BooleanOperation op, const TopoDS_Shape& first, const TopoDS_Shape& second,
                       const BooleanOptions& options) {
  if (first.IsNull() || second.IsNull())
    throw GeometryError("boolean operand is empty");
  try {
    addPlanePCurves(first);
    addPlanePCurves(second);
    TopTools_ListOfShape tools;
    tools.Append(second);
    switch (op) {
    case BooleanOperation::Difference: {
      BRepAlgoAPI_Cut algo;
      return runBoolean(algo, first, tools, options);
    }
    case BooleanOperation::Union: {
      BRepAlgoAPI_Fuse algo;
      return runBoolean(algo, first, tools, options);
    }
    case BooleanOperation::Intersection: {
      BRepAlgoAPI_Common algo;
      return runBoolean(algo, first, tools, options);
    }
    }
    throw GeometryError("unknown boolean operation");
  } catch (const Standard_Failure& e) {
    throw GeometryError(std::string("boolean operation failed: ") + e.GetMessageString());
  }
}

namespace {

// Cuts with more tools than this are split into slabs of about this many.
constexpr std::size_t kSlabTools = 40;
constexpr std::size_t kMaxSlabThreads = 4;

struct Cutter {
  TopoDS_Shape shape;
  double min = 0.0;  // extent along the slab axis
  double max = 0.0;
};

// The fuzzy value a cut is tried again with when the result at the caller's does not pass
// plausibleCut. Near-coplanar faces whose deviation (a skewed profile point, a reveal a few
// micrometres proud of the wall face) is of the order of the fuzzy value itself are taken as
// coincident in some places and not in others; OpenCASCADE then returns shapes with tolerances of
// metres, or a sliver of the host. A value well above such deviations takes them as coincident
// everywhere.
constexpr double kRetryFuzzyFactor = 10.0;

// host - tools in one boolean, checked with plausibleCut; then once more with a larger fuzzy
// value; then one tool at a time (each step checked the same way), counting those that fail.
// The reason of the first failed attempt goes to `firstFailure` unless it holds one already;
// `boundReached` is set when an attempt ran past its work bound, which ends the batch.
TopoDS_Shape cutBatch(const TopoDS_Shape& host, const std::vector<TopoDS_Shape>& tools, const BooleanOptions& options,
                      std::size_t& failed, std::string& firstFailure, bool& boundReached) {
  if (tools.empty())
    return host;
  BooleanOptions retry = options;
  retry.fuzzyValue = std::max(options.fuzzyValue, 0.0) * kRetryFuzzyFactor;
  const bool canRetry = retry.fuzzyValue > options.fuzzyValue;
  auto note = [&](std::string reason) {
    if (firstFailure.empty())
      firstFailure = std::move(reason);
  };
  // Once an attempt has run past its bound, no other is made: each would do that work again.
  bool stopped = false;
  auto attempt = [&](const TopoDS_Shape& from, const TopTools_ListOfShape& list,
                     const std::vector<TopoDS_Shape>& checked, const BooleanOptions& o, TopoDS_Shape& out) {
    if (stopped)
      return false;
    try {
      BRepAlgoAPI_Cut algo;
      TopoDS_Shape r = runBoolean(algo, from, list, o);
      if (!plausibleCut(from, checked, r, o)) {
        note("implausible result");
        return false;
      }
      out = r;
      return true;
    } catch (const WorkBoundExceeded&) {
      note(currentFailureReason());
      stopped = true;
      boundReached = true;
    } catch (const Standard_Failure&) {
      note(currentFailureReason());
    } catch (const GeometryError&) {
      note(currentFailureReason());
    }
    return false;
  };
  TopTools_ListOfShape list;
  for (const TopoDS_Shape& t : tools)
    list.Append(t);
  TopoDS_Shape out;
  if (attempt(host, list, tools, options, out) || (canRetry && attempt(host, list, tools, retry, out)))
    return out;
  TopoDS_Shape current = host;
  for (const TopoDS_Shape& c : tools) {
    TopTools_ListOfShape one;
    one.Append(c);
    if (attempt(current, one, {c}, options, out) || (canRetry && attempt(current, one, {c}, retry, out)))
      current = out;
    else
      ++failed;
  }
  return current;
}

// Splits the cutters, sorted along `axis`, into runs of about kSlabTools separated by gaps
// that no cutter spans; returns the gap positions (empty when no such split exists).
std::vector<double> slabBoundaries(std::vector<Cutter>& cutters, double gapTolerance) {
  std::sort(cutters.begin(), cutters.end(), [](const Cutter& a, const Cutter& b) { return a.min < b.min; });
  std::vector<double> cuts;
  std::size_t inGroup = 0;
  double reach = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < cutters.size(); ++i) {
    if (inGroup >= kSlabTools && cutters[i].min > reach + 2 * gapTolerance) {
      cuts.push_back((reach + cutters[i].min) / 2);
      inGroup = 0;
    }
    reach = std::max(reach, cutters[i].max);
    ++inGroup;
  }
  return cuts;
}

} // namespace

bool plausibleCut(const TopoDS_Shape& host, const std::vector<TopoDS_Shape>& cutters, const TopoDS_Shape& result,
                  const BooleanOptions& options) {
  if (host.IsNull())
    return result.IsNull();
  if (result.IsNull())
    return false;
  const double fuzzy = std::max(options.fuzzyValue, 0.0);
  double inputTolerance = maxTolerance(host);
  std::vector<Bnd_Box> cutterBoxes;
  for (const TopoDS_Shape& c : cutters) {
    if (c.IsNull())
      continue;
    inputTolerance = std::max(inputTolerance, maxTolerance(c));
    cutterBoxes.push_back(boxOf(c));
  }
  // Intersecting faces legitimately raises tolerances to about the fuzzy value; far more means
  // OpenCASCADE merged what it should not have.
  const double toleranceLimit = std::max({100.0 * fuzzy, 10.0 * inputTolerance, 1e-6});
  if (maxTolerance(result) > toleranceLimit)
    return false;
  const double slack = toleranceLimit + 2.0 * fuzzy;
  for (Bnd_Box& b : cutterBoxes)
    b.Enlarge(slack);

  // A cut removes material, never adds it: the result's vertices lie in the host's box. (Its
  // vertices, not its box: the boxes of curved faces are loose.)
  const Bnd_Box hostBox = boxOf(host);
  if (hostBox.IsVoid())
    return boxOf(result).IsVoid();
  Bnd_Box grown = hostBox;
  grown.Enlarge(slack);
  for (TopExp_Explorer ex(result, TopAbs_VERTEX); ex.More(); ex.Next())
    if (grown.IsOut(BRep_Tool::Pnt(TopoDS::Vertex(ex.Current()))))
      return false;
  const Bnd_Box resultBox = boxOf(result);
  double r[6] = {0, 0, 0, 0, 0, 0};
  if (!resultBox.IsVoid())
    resultBox.Get(r[0], r[1], r[2], r[3], r[4], r[5]);

  // ...and it removes material only inside the cutters: a host vertex outside every cutter's box
  // stays where it is, so the result still reaches the host's extremes that such vertices attain.
  std::vector<gp_Pnt> vertices;
  for (TopExp_Explorer ex(host, TopAbs_VERTEX); ex.More(); ex.Next())
    vertices.push_back(BRep_Tool::Pnt(TopoDS::Vertex(ex.Current())));
  if (!vertices.empty()) {
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::numeric_limits<double>::infinity();
      hi[k] = -lo[k];
    }
    for (const gp_Pnt& p : vertices)
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], p.Coord(k + 1));
        hi[k] = std::max(hi[k], p.Coord(k + 1));
      }
    for (const gp_Pnt& p : vertices) {
      bool atExtreme = false;
      for (int k = 0; k < 3; ++k)
        atExtreme = atExtreme || p.Coord(k + 1) <= lo[k] + slack || p.Coord(k + 1) >= hi[k] - slack;
      if (!atExtreme)
        continue;
      if (std::any_of(cutterBoxes.begin(), cutterBoxes.end(), [&](const Bnd_Box& b) { return !b.IsOut(p); }))
        continue;
      if (resultBox.IsVoid())
        return false;
      for (int k = 0; k < 3; ++k)
        if (p.Coord(k + 1) < r[k] - slack || p.Coord(k + 1) > r[k + 3] + slack)
          return false;
    }
  }

  // The volume removed is at most what lies inside both the host's box and a cutter's. Shells and
  // surfaces have no volume to check.
  const double before = shapeVolume(host);
  if (!(before > 0.0))
    return true;
  double removable = 0.0;
  for (const Bnd_Box& b : cutterBoxes)
    removable += overlapVolume(hostBox, b);
  const double after = shapeVolume(result);
  const double tol = 1e-6 * before + 1e-12;
  return after <= before + tol && after >= before - removable - tol;
}

CutResult cutAll(const TopoDS_Shape& host, const std::vector<TopoDS_Shape>& cutters,
                 const BooleanOptions& callerOptions) {
  BooleanOptions options = callerOptions;
  CutResult result;
  result.shape = host;
  if (host.IsNull())
    return result;
  Bnd_Box hostBox = boxOf(host);
  hostBox.Enlarge(std::max(options.fuzzyValue, 0.0) * 2.0);
  if (hostBox.IsVoid())
    return result;
  double x0, y0, z0, x1, y1, z1;
  hostBox.Get(x0, y0, z0, x1, y1, z1);
  // Slabs run across the host's longest extent.
  const double ext[3] = {x1 - x0, y1 - y0, z1 - z0};
  const int axis = static_cast<int>(std::max_element(ext, ext + 3) - ext);
  std::vector<Cutter> relevant;
  for (const TopoDS_Shape& c : cutters) {
    if (c.IsNull()) {
      ++result.skippedCutters;
      continue;
    }
    const Bnd_Box box = boxOf(c);
    if (box.IsVoid() || hostBox.IsOut(box)) {
      ++result.skippedCutters;
      continue;
    }
    double b[6];
    box.Get(b[0], b[1], b[2], b[3], b[4], b[5]);
    relevant.push_back({c, b[axis], b[axis + 3]});
  }
  if (relevant.empty())
    return result;
  // One budget for the whole cut, its attempts, fallbacks and slabs, unless the caller keeps one.
  std::optional<WorkBudget> ownBudget;
  if (!options.budget) {
    std::size_t faces = faceCount(host);
    for (const Cutter& c : relevant)
      faces += faceCount(c.shape);
    options.budget = &ownBudget.emplace(faces, options.workBound);
  }
  // Before any slab thread starts: afterwards the inputs are only read.
  addPlanePCurves(host);
  for (const Cutter& c : relevant)
    addPlanePCurves(c.shape);

  std::vector<double> bounds;
  if (relevant.size() > kSlabTools * 3 / 2)
    bounds = slabBoundaries(relevant, std::max(options.fuzzyValue, 1e-7));
  if (bounds.empty()) {
    std::vector<TopoDS_Shape> tools;
    for (const Cutter& c : relevant)
      tools.push_back(c.shape);
    result.shape = cutBatch(host, tools, options, result.failedCutters, result.firstFailure, result.workBoundReached);
    return result;
  }

  // Many openings: one boolean with all of them costs far more than linear time in
  // OpenCASCADE, so the host is split at gaps between openings into slabs that share their
  // split faces, and each slab is cut with its own openings. The shared faces stay untouched
  // (no opening reaches them), and the mesher leaves faces shared by two solids out.
  try {
    const double big = 2.0 * std::max({ext[0], ext[1], ext[2], 1.0});
    const gp_Pnt centre((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2);
    const gp_Dir normal(axis == 0 ? 1 : 0, axis == 1 ? 1 : 0, axis == 2 ? 1 : 0);
    TopTools_ListOfShape planes, args;
    for (double b : bounds) {
      gp_Pnt origin = centre;
      origin.SetCoord(axis + 1, b);
      planes.Append(BRepBuilderAPI_MakeFace(gp_Pln(origin, normal), -big, big, -big, big).Face());
    }
    args.Append(host);
    BRepAlgoAPI_Splitter splitter;
    splitter.SetArguments(args);
    splitter.SetTools(planes);
    splitter.SetNonDestructive(true);
    buildBounded(splitter, faceCount(host) + bounds.size(), options);
    if (!splitter.IsDone() || splitter.HasErrors())
      throw GeometryError("host could not be split into slabs");

    const std::size_t slabs = bounds.size() + 1;
    auto slabOf = [&](double v) {
      return static_cast<std::size_t>(std::upper_bound(bounds.begin(), bounds.end(), v) - bounds.begin());
    };
    std::vector<std::vector<TopoDS_Shape>> pieces(slabs), tools(slabs);
    for (TopExp_Explorer ex(splitter.Shape(), TopAbs_SOLID); ex.More(); ex.Next()) {
      double b[6];
      boxOf(ex.Current()).Get(b[0], b[1], b[2], b[3], b[4], b[5]);
      pieces[slabOf((b[axis] + b[axis + 3]) / 2)].push_back(ex.Current());
    }
    for (const Cutter& c : relevant)
      tools[slabOf((c.min + c.max) / 2)].push_back(c.shape);

    std::vector<TopoDS_Shape> cut(slabs);
    std::vector<std::size_t> failed(slabs, 0);
    std::vector<std::string> firstFailures(slabs);
    std::vector<char> boundReached(slabs, 0);
    auto cutSlab = [&](std::size_t i) {
      if (pieces[i].empty())
        return;
      BRep_Builder builder;
      TopoDS_Compound group;
      builder.MakeCompound(group);
      for (const TopoDS_Shape& p : pieces[i])
        builder.Add(group, p);
      bool reached = false;
      cut[i] = cutBatch(pieces[i].size() == 1 ? pieces[i].front() : TopoDS_Shape(group), tools[i], options, failed[i],
                        firstFailures[i], reached);
      boundReached[i] = reached ? 1 : 0;
    };
    // Slabs are independent booleans (non-destructive: the shared split faces are only read),
    // so a host with thousands of openings may be cut on a few threads, each slab into its own
    // slot: the compound is the same for any thread count.
    const std::size_t threads = std::min<std::size_t>(kMaxSlabThreads, static_cast<std::size_t>(std::max(options.maxThreads, 1)));
    base::parallelFor(slabs, threads, cutSlab);
    BRep_Builder builder;
    TopoDS_Compound all;
    builder.MakeCompound(all);
    for (std::size_t i = 0; i < slabs; ++i) {
      if (!cut[i].IsNull())
        builder.Add(all, cut[i]);
      result.failedCutters += failed[i];
      result.workBoundReached = result.workBoundReached || boundReached[i] != 0;
      if (result.firstFailure.empty())
        result.firstFailure = std::move(firstFailures[i]);
    }
    result.shape = all;
    return result;
  } catch (const WorkBoundExceeded&) {
    // Cutting the host whole would cost more than splitting it did.
    result.firstFailure = currentFailureReason();
    result.workBoundReached = true;
    result.failedCutters = relevant.size();
    result.shape = host;
    return result;
  } catch (const Standard_Failure&) {
    result.firstFailure = currentFailureReason();
  } catch (const GeometryError&) {
    result.firstFailure = currentFailureReason();
  }
  std::vector<TopoDS_Shape> toolShapes;
  for (const Cutter& c : relevant)
    toolShapes.push_back(c.shape);
  result.failedCutters = 0;
  result.shape = cutBatch(host, toolShapes, options, result.failedCutters, result.firstFailure, result.workBoundReached);
  return result;
}

namespace {

// The box that stands for a half space within `extent`: `size` deep along `material` (into the
// solid side) from `corner`, and twice `size` wide along `x` and `y`.
struct HalfSpaceBox {
  Vec3 material, x, y, corner;
  double size = 0.0;
};

HalfSpaceBox halfSpaceBox(const Plane& plane, bool agreementFlag, const Bounds& extent) {
  HalfSpaceBox box;
  const Vec3 n = normalized(plane.normal);
  box.material = agreementFlag ? n * -1.0 : n;
  box.size = coverSize(plane.point, extent);
  const Vec3 helper = std::abs(box.material.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
  box.x = normalized(cross(helper, box.material));
  box.y = cross(box.material, box.x);
  box.corner = plane.point - box.x * box.size - box.y * box.size;
  return box;
}

} // namespace

TopoDS_Shape halfSpaceSolid(const Plane& plane, bool agreementFlag, const Bounds& extent) {
  const HalfSpaceBox box = halfSpaceBox(plane, agreementFlag, extent);
  const double s = box.size;
  try {
    return BRepPrimAPI_MakeBox(gp_Ax2(toPnt(box.corner), toDir(box.material), toDir(box.x)), 2 * s, 2 * s, s).Shape();
  } catch (const Standard_Failure& e) {
    throw GeometryError(std::string("half space failed: ") + e.GetMessageString());
  }
}

namespace {

// The corners of a boundary made of straight segments (in its XY plane); empty when it has
// curved segments or fewer than three corners.
std::vector<Vec3> boundaryCorners(const Curve& boundary) {
  std::vector<Vec3> corners;
  for (const CurveSegment& segment : boundary.segments) {
    const LineSegment* line = std::get_if<LineSegment>(&segment);
    if (!line)
      return {};
    if (corners.empty() || length(corners.back() - line->start) > 1e-12)
      corners.push_back(line->start);
  }
  while (corners.size() > 1 && length(corners.front() - corners.back()) <= 1e-12)
    corners.pop_back();
  if (corners.size() < 3)
    return {};
  return corners;
}

} // namespace

std::vector<ConvexPolyhedron> polygonalBoundedHalfSpacePolyhedra(const Plane& plane, bool agreementFlag,
                                                                const Matrix4& boundaryPosition, const Curve& boundary,
                                                                const Bounds& extent) {
  const std::vector<std::vector<Vec3>> polygons = convexParts(boundaryCorners(boundary));
  if (polygons.empty())
    return {};
  const Vec3 origin = boundaryPosition.transformPoint({});
  const double s = std::max(coverSize(origin, extent), coverSize(plane.point, extent));
  // The half space's box (as halfSpaceSolid builds it) by its six planes.
  const HalfSpaceBox half = halfSpaceBox(plane, agreementFlag, extent);
  const Vec3& material = half.material;
  const Vec3& x = half.x;
  const Vec3& y = half.y;
  const Vec3& corner = half.corner;
  const double b = half.size;
  const std::vector<ClipPlane> box{{x * -1.0, -dot(x, corner)},
                                   {x, dot(x, corner) + 2 * b},
                                   {y * -1.0, -dot(y, corner)},
                                   {y, dot(y, corner) + 2 * b},
                                   {material * -1.0, -dot(material, corner)},
                                   {material, dot(material, corner) + b}};
  std::vector<ConvexPolyhedron> pieces;
  for (const std::vector<Vec3>& polygon : polygons) {
    std::vector<Vec3> bottom = polygon;
    for (Vec3& p : bottom)
      p.z = -s;
    const ConvexPolyhedron prism = convexExtrusion(bottom, {0, 0, 2 * s}, boundaryPosition);
    ConvexPolyhedron solid = clipConvex(prism, box, 1e-9 * std::max(s, 1.0));
    if (solid.faces.size() >= 4)
      pieces.push_back(std::move(solid));
  }
  return pieces;
}

std::vector<TopoDS_Shape> polygonalBoundedHalfSpacePieces(const Plane& plane, bool agreementFlag,
                                                          const Matrix4& boundaryPosition, const Curve& boundary,
                                                          const Bounds& extent) {
  std::vector<TopoDS_Shape> pieces;
  for (const ConvexPolyhedron& solid :
       polygonalBoundedHalfSpacePolyhedra(plane, agreementFlag, boundaryPosition, boundary, extent))
    pieces.push_back(convexSolid(solid));
  return pieces;
}

TopoDS_Shape polygonalBoundedHalfSpace(const Plane& plane, bool agreementFlag, const Matrix4& boundaryPosition,
                                       const Curve& boundary, const Bounds& extent) {
  // A convex boundary gives a convex solid, built without a general boolean.
  if (convexParts(boundaryCorners(boundary)).size() == 1) {
    std::vector<TopoDS_Shape> pieces =
        polygonalBoundedHalfSpacePieces(plane, agreementFlag, boundaryPosition, boundary, extent);
    if (pieces.size() == 1)
      return pieces.front();
  }
  const Vec3 origin = boundaryPosition.transformPoint({});
  const double s = std::max(coverSize(origin, extent), coverSize(plane.point, extent));
  Profile profile;
  profile.shape = ArbitraryProfile{boundary, {}};
  const TopoDS_Face face = makeProfileFace(profile);
  // The prism runs from -s to +s along the boundary frame's Z.
  const TopoDS_Shape prism = extrude(face, {0, 0, 1}, 2 * s, boundaryPosition * Matrix4::translation({0, 0, -s}));
  return booleanOp(BooleanOperation::Intersection, prism, halfSpaceSolid(plane, agreementFlag, extent), {0.0});
}

} // namespace ifclib::geom::kernel
