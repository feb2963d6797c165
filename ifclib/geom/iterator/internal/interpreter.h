#pragma once
// IFC entities to kernel records and geometry (internal). One Interpreter serves one iterator and
// all its worker threads: it holds only read-only state (units, mesher options) plus caches of
// mapped-representation meshes and, when asked for, of representation shapes; both are safe to
// share.
//
// Everything comes out in metres, in the frame of the representation being converted (the
// product's object frame): item positions, mapping origins and targets are applied here.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <TopoDS_Shape.hxx>
#include <TopoDS_TShape.hxx>

#include "ifclib/geom/kernel/advanced_brep.h"
#include "ifclib/geom/kernel/boolean.h"
#include "ifclib/geom/kernel/convex_cut.h"
#include "ifclib/geom/kernel/curve.h"
#include "ifclib/geom/kernel/face_set.h"
#include "ifclib/geom/kernel/mesher.h"
#include "ifclib/geom/kernel/profile.h"
#include "ifclib/geom/kernel/sweep.h"
#include "ifclib/geom/iterator/object_placement.h"
#include "ifclib/geom/kernel/types.h"
#include "ifclib/model/entity.h"
#include "ifclib/model/file.h"

namespace ifclib::geom::detail {

class ThreadTurns;

struct Units {
  double length = 1.0;  // metres per file length unit
  double angle = 1.0;   // radians per file plane angle unit
};

// The project's length and plane angle units (IfcProject.UnitsInContext).
[[nodiscard]] Units readUnits(const File& file);

// One item that did not convert, or with `note`, what is to be said of one that did, all of it,
// though not as the file states it (a closed shell that closes as several solids). Losses are
// the iterator's failures; notes are only said. `item` 0 stands for the product itself.
struct ItemFailure {
  std::int32_t item = 0;
  std::string entityType;
  std::string reason;
  bool note = false;
};

// What a report of cutters left out adds to name the first failure on the way (a
// kernel::CutResult::firstFailure): " (first failure: <reason>)", or nothing for no reason.
[[nodiscard]] inline std::string firstReason(const std::string& reason) {
  return reason.empty() ? std::string() : " (first failure: " + reason + ")";
}

// The faces of the file an item's shape was built from, by the TShape of the face built of each
// (held, so that no other face takes its address), so that a face lost on the way can be named.
struct FaceOrigin {
  Handle(TopoDS_TShape) built;
  Entity face;
};
using FaceOrigins = std::unordered_map<const TopoDS_TShape*, FaceOrigin>;

// The geometry of a representation (or of a list of items) and what failed on the way.
struct MeshResult {
  kernel::Mesh mesh;
  std::vector<ItemFailure> failures;
};

struct ShapeResult {
  std::vector<TopoDS_Shape> shapes;
  // The item each shape is of, one for one.
  std::vector<Entity> items;
  std::vector<ItemFailure> failures;
  // The faces of the file the shapes' advanced Breps were built from.
  FaceOrigins origins;
};

class Interpreter {
public:
  // With `cacheShapes`, the shapes of every representation converted through `representationShapes`
  // and of every mapped source on the shape path are built once and handed out as copies.
  Interpreter(const File& file, Units units, kernel::MeshOptions meshOptions, bool cacheShapes = false);

  [[nodiscard]] const Units& units() const { return units_; }
  [[nodiscard]] double len(double v) const { return v * units_.length; }
  [[nodiscard]] double angle(double v) const { return v * units_.angle; }
  [[nodiscard]] const kernel::MeshOptions& meshOptions() const { return meshOptions_; }

  // --- points, placements ---------------------------------------------------------------
  [[nodiscard]] kernel::Vec3 point(const Entity& cartesianPoint) const;    // metres
  [[nodiscard]] kernel::Vec3 direction(const Entity& dir) const;           // as written (not normalised)
  // IfcAxis2Placement2D/3D (and IfcAxis1Placement as a frame with its Z axis); identity for null.
  [[nodiscard]] kernel::Matrix4 axisPlacement(const Entity& placement) const;
  // IfcCartesianTransformationOperator2D/3D (uniform and non-uniform); identity for null.
  [[nodiscard]] kernel::Matrix4 transformationOperator(const Entity& op) const;
  // IfcLocalPlacement chains and IfcGridPlacement to world; with `memo` (kept by the caller for
  // this interpreter), placements already resolved end the walk up.
  [[nodiscard]] kernel::Matrix4 objectPlacement(const Entity& placement, PlacementMemo* memo = nullptr) const;

  // --- curves and profiles --------------------------------------------------------------
  [[nodiscard]] kernel::Curve curve(const Entity& c) const;
  // Polyline points when `c` is an IfcPolyline (or a polyline-only composite), for parameter trims.
  [[nodiscard]] bool polylinePoints(const Entity& c, std::vector<kernel::Vec3>& out) const;
  [[nodiscard]] std::vector<kernel::Profile> profiles(const Entity& profileDef) const;
  // The profile's area as faces (a compound for composite profiles).
  [[nodiscard]] TopoDS_Shape profileShape(const Entity& profileDef) const;

  // --- items ----------------------------------------------------------------------------
  // The items of a representation, meshed (direct path for face sets and faceted breps). With
  // `turns`, the items are shared across the iterator's free threads (ThreadTurns::share); the
  // result is the same, in the same order.
  [[nodiscard]] MeshResult meshItems(const std::vector<Entity>& items, ThreadTurns* turns = nullptr) const;
  // The items as OpenCASCADE shapes (for cuts), shared with `turns` as meshItems shares them.
  [[nodiscard]] ShapeResult shapeItems(const std::vector<Entity>& items, ThreadTurns* turns = nullptr) const;
  // The items of a representation as shapes of this caller's own (never shared with another
  // caller, so they may be meshed): from the shape cache when it is on, else built anew (shared
  // with `turns`).
  [[nodiscard]] ShapeResult representationShapes(const Entity& rep, ThreadTurns* turns = nullptr) const;
  // Converts, on the calling thread, the mapped sources that `rep` uses, so that tasks find them
  // done: their meshes, or for a representation that is cut (`asShapes`) their cached shapes when
  // the shape cache is on. Failures are left for the tasks to report.
  void prepareMappedSources(const Entity& rep, bool asShapes) const;
  // True for items that produce no surface or solid and are skipped silently (curves, points,
  // bounding boxes, text, annotations).
  [[nodiscard]] static bool isIgnoredItem(const Entity& item);

  // Mesh of one solid/surface item; throws on failure (kernel::GeometryError, ifclib::Error,
  // UnsupportedItem, Standard_Failure).
  [[nodiscard]] kernel::Mesh meshItem(const Entity& item, std::vector<ItemFailure>& failures) const;
  // With `origins`, the faces of an advanced Brep are put there by the faces built of them.
  [[nodiscard]] TopoDS_Shape shapeItem(const Entity& item, std::vector<ItemFailure>& failures,
                                       FaceOrigins* origins = nullptr) const;

  // `shape` meshed, the faces the mesher leaves out reported in `failures`: each by the file's
  // face it came from where `origins` traces it (the face itself, or the one face of `origins`
  // on its surface, as a boolean's new faces lie on their source's surface), the rest counted
  // against `item`.
  [[nodiscard]] kernel::Mesh triangulate(const TopoDS_Shape& shape, const Entity& item, const FaceOrigins& origins,
                                         std::vector<ItemFailure>& failures) const;

  // host minus all cutters in one checked batch (see boolean_items.cpp); `failed` counts the cutters left
  // out, and where it is not zero `firstFailure` says why the first attempt on the way failed.
  // Its booleans draw on `budget`, where the caller keeps one for a larger cut, else on one of
  // the host's and the cutters' faces; past it, the cut stops where it is.
  [[nodiscard]] TopoDS_Shape cutChecked(const TopoDS_Shape& host, const std::vector<TopoDS_Shape>& cutters,
                                        std::size_t& failed, std::string& firstFailure,
                                        kernel::WorkBudget* budget = nullptr) const;

  // host minus cutters meshed directly (kernel::cutConvexMesh) when the host and every cutter
  // that reaches it are convex polyhedra; nullopt otherwise, for cutChecked and triangulate.
  [[nodiscard]] std::optional<kernel::Mesh> cutMesh(const TopoDS_Shape& host, const std::vector<TopoDS_Shape>& cutters,
                                                    const std::vector<kernel::ConvexPolyhedron>& convexCutters = {}) const;

  // The items of `rep` minus `cutters` and `convexCutters` through cutMesh when every item is a
  // difference whose operands, with the cutters, it takes (a clipped wall cut by its openings in
  // one step, without building the clipped wall as a shape), an extrusion of a polygon, a
  // faceted Brep without voids or a face set not written open (kernel::cutPolyhedronMesh on its
  // faces, building no solid); nullopt otherwise.
  [[nodiscard]] std::optional<MeshResult> cutRepresentationMesh(
      const Entity& rep, const std::vector<TopoDS_Shape>& cutters,
      const std::vector<kernel::ConvexPolyhedron>& convexCutters = {}) const;

  // The items of `rep` mapped by `placement` as the convex pieces whose union they are, when every
  // item that is not ignored is an extrusion of a profile without holes (the usual opening); empty otherwise, and
  // for anything that fails to convert (its shape then reports why). For cutters whose solids
  // need building only when a cut falls back to the general boolean.
  [[nodiscard]] std::vector<kernel::ConvexPolyhedron> representationPieces(const Entity& rep,
                                                                           const kernel::Matrix4& placement) const;

  // Threads one cut may run on (kernel::BooleanOptions::maxThreads), 1 until set. Set only while
  // no other thread uses the interpreter (the iterator sets it before its workers start).
  void setBooleanThreads(int threads) { booleanThreads_ = threads < 1 ? 1 : threads; }

  // Time spent in booleans and in the mesher, summed over all threads, in nanoseconds.
  [[nodiscard]] std::int64_t booleanNanoseconds() const { return booleanNs_.load(std::memory_order_relaxed); }
  [[nodiscard]] std::int64_t meshingNanoseconds() const { return meshingNs_.load(std::memory_order_relaxed); }

  // Transform of a mapped item: MappingTarget x MappingOrigin.
  [[nodiscard]] kernel::Matrix4 mappedItemTransform(const Entity& mappedItem) const;

private:
  template <typename Result>
  struct CacheEntry {
    std::atomic<bool> checked{false};
    std::once_flag once;
    std::shared_ptr<const Result> result;
  };
  template <typename Result>
  using Cache = std::map<std::int32_t, std::shared_ptr<CacheEntry<Result>>>;
  // The cached result for `rep`, built by `build` on the first call; a representation that maps
  // itself throws instead of waiting for its own entry.
  template <typename Result, typename Build>
  std::shared_ptr<const Result> cached(Cache<Result>& cache, const Entity& rep, Build build) const;
  std::shared_ptr<const MeshResult> mappedRepresentationMesh(const Entity& representation) const;
  std::shared_ptr<const ShapeResult> cachedShapes(const Entity& representation) const;
  // An IfcMappedItem's mapped representation under its transform, with the failures of its items.
  kernel::Mesh mappedItemMesh(const Entity& item, std::vector<ItemFailure>& failures) const;
  TopoDS_Shape mappedItemShape(const Entity& item, std::vector<ItemFailure>& failures,
                               FaceOrigins* origins = nullptr) const;

  kernel::Mesh faceSetMesh(const Entity& item) const;
  // A face set's triangles as the faces its solid is built of (one face each, as faceSetMesh
  // welds them), for the shape path and for the cut straight from the faces alike.
  std::vector<kernel::PolygonFace> faceSetFaces(const Entity& item) const;
  std::vector<kernel::PolygonFace> polygonFaces(const std::vector<Entity>& faces) const;
  std::vector<kernel::PolygonFace> shellFaces(const Entity& shell) const;
  kernel::BooleanOptions booleanOptions() const;
  // With `origins`, those of the operands' shapes (as for shapeItem); a difference's cutters add
  // none.
  TopoDS_Shape booleanShape(const Entity& item, std::vector<ItemFailure>& failures,
                            FaceOrigins* origins = nullptr) const;
  // A difference chain's first operand and the operands it subtracts, in the order written; an
  // operand that fails is reported in `failures` and left out. With `convexPieces`, polygonal
  // bounded half spaces and extrusions of polygons come as the convex pieces whose union they
  // are, where they have such pieces (for cutMesh, in `convexCutters`; `pieces` then says so, and
  // the general boolean is given the operands built without them).
  // A first operand that is an extrusion of a polygon comes the same way, in `firstPieces`, and
  // one that is a faceted Brep without voids as its faces, in `firstFaces`; `first` is then not
  // built.
  struct DifferenceOperands {
    TopoDS_Shape first;
    std::vector<TopoDS_Shape> cutters;
    std::vector<kernel::ConvexPolyhedron> convexCutters;
    bool pieces = false;
    std::vector<kernel::ConvexPolyhedron> firstPieces;
    std::vector<kernel::PolygonFace> firstFaces;
  };
  // The operands' difference through cutMesh (cutConvexMesh on `firstPieces` when there are,
  // kernel::cutPolyhedronMesh on `firstFaces`).
  [[nodiscard]] std::optional<kernel::Mesh> cutOperandsMesh(const DifferenceOperands& operands) const;
  // With `origins`, those of `first` (as for shapeItem).
  DifferenceOperands differenceOperands(const Entity& item, std::vector<ItemFailure>& failures,
                                        bool convexPieces = false, FaceOrigins* origins = nullptr) const;
  // The operands' difference through the general boolean; cutters it could not subtract are
  // reported against `item`.
  TopoDS_Shape differenceShape(const Entity& item, const DifferenceOperands& operands,
                               std::vector<ItemFailure>& failures) const;
  // An IfcExtrudedAreaSolid of polygons without holes as convex prisms whose union it is (one per
  // convex part of each profile), mapped by `placement`; empty for other extrusions. With
  // `followArcs`, for cutters (a round pipe hole), profiles with arcs too, followed as their direct
  // mesh follows them. Never for hosts: their openings are fitted to the true curved faces (a
  // window's depth to a curved wall's thickness), which the polygon lies inside of.
  std::vector<kernel::ConvexPolyhedron> extrusionPieces(const Entity& item,
                                                        const kernel::Matrix4& placement = kernel::Matrix4(),
                                                        bool followArcs = false) const;
  // An IfcPolygonalBoundedHalfSpace as kernel::polygonalBoundedHalfSpacePolyhedra.
  std::vector<kernel::ConvexPolyhedron> boundedHalfSpacePieces(const Entity& operand, const kernel::Bounds& extent) const;
  // An IfcBooleanResult whose operator is not UNION or INTERSECTION.
  [[nodiscard]] static bool isDifference(const Entity& booleanResult);
  TopoDS_Shape operandShape(const Entity& operand, const kernel::Bounds& extent,
                            std::vector<ItemFailure>& failures, FaceOrigins* origins = nullptr) const;
  TopoDS_Shape sweptDisk(const Entity& item) const;
  // An advanced brep, or a shell- or face-based surface model with advanced faces (its shells of
  // plain faces built as faceted ones). Faces that cannot be built are left out, each reported in
  // `failures`; throws when none of a shell is. With `origins`, each face built is put there (as
  // for shapeItem).
  [[nodiscard]] static bool hasAdvancedFaces(const Entity& surfaceModel);
  TopoDS_Shape advancedBrep(const Entity& item, std::vector<ItemFailure>& failures,
                            FaceOrigins* origins = nullptr) const;
  // The solid of a brep with voids, `outer` with `voids` taken out (`voidEntities` are their
  // shells, one for one). Voids that miss the solid or cannot be subtracted are reported in
  // `failures`, against the void where there is one, else against `item`; throws when nothing is
  // left.
  TopoDS_Shape hollowed(const Entity& item, const std::vector<Entity>& voidEntities, const TopoDS_Shape& outer,
                        const std::vector<TopoDS_Shape>& voids, std::vector<ItemFailure>& failures) const;
  // The kernel's exact curves and surfaces of IFC ones, in metres (advanced_brep.cpp).
  kernel::ExactCurve exactCurve(const Entity& c) const;
  kernel::ExactSurface exactSurface(const Entity& s) const;
  // How far a vertex of an advanced Brep may lie off its edge curves and face surface, in metres:
  // a multiple of the coarsest Precision of the file's 3D contexts, computed once.
  double brepTolerance() const;
  kernel::BSplineCurveData bsplineCurve(const Entity& c) const;
  kernel::Curve bsplineAsPolyline(const Entity& c) const;
  kernel::Curve trimmedDirectrix(const Entity& directrix, const Entity& item) const;
  // A swept disk's directrix, trimmed, with a polygonal disk's corners filleted.
  kernel::Curve sweptDiskDirectrix(const Entity& item) const;
  // The curve's segments with the ranges of its own parameter, in file units (polylines,
  // composite curves, trimmed lines and conics, full conics); nullopt for a curve whose
  // parameterisation is not followed here.
  [[nodiscard]] std::optional<std::vector<kernel::ParameterisedSegment>> parameterisedCurve(const Entity& c, int depth = 0) const;

  const File& file_;
  Units units_;
  kernel::MeshOptions meshOptions_;
  mutable std::atomic<std::int64_t> booleanNs_{0};
  mutable std::atomic<std::int64_t> meshingNs_{0};
  bool cacheShapes_ = false;
  int booleanThreads_ = 1;
  mutable std::mutex cacheMutex_;
  mutable Cache<MeshResult> meshCache_;
  mutable Cache<ShapeResult> shapeCache_;
  mutable std::once_flag brepToleranceOnce_;
  mutable double brepTolerance_ = 0.0;
  // The placements whose notes have gone to the log: products and openings read the same chains.
  mutable std::mutex notedMutex_;
  mutable std::unordered_set<std::int32_t> notedPlacements_;
};

} // namespace ifclib::geom::detail
