// A host cut by its openings, in three stages: the openings' bodies are gathered (as convex
// pieces where they have them, else as solids), the host is cut straight from its items' meshes
// where they allow it, and otherwise each of the host's shapes is cut by the general boolean,
// a cut that fails being reported against the openings that fail it.
#include "ifclib/geom/iterator/internal/opening_cuts.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <Standard_Failure.hxx>

#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/representation_selection.h"
#include "ifclib/geom/iterator/internal/thread_turns.h"
#include "ifclib/geom/kernel/boolean.h"
#include "ifclib/geom/kernel/failure_reason.h"
#include "ifclib/geom/kernel/mesh_ops.h"
#include "ifclib/geom/kernel/solid.h"

namespace ifclib::geom::detail {

using kernel::Matrix4;

namespace {

class OpeningCut {
public:
  OpeningCut(const Interpreter& interpreter, const Entity& rep, const std::vector<Entity>& openings,
             const Matrix4& hostPlacement, std::int32_t host, ThreadTurns* turns)
      : in_(interpreter), rep_(rep), openings_(openings), toHost_(kernel::inverse(hostPlacement)), host_(host),
        turns_(turns) {}

  MeshResult run() {
    gatherOpenings();
    if (std::optional<MeshResult> direct = directCut())
      return std::move(*direct);
    return generalCut();
  }

private:
  // One representation of an opening: as convex pieces (`pieces`, its solids in `shapes` only
  // once the general boolean needs them) or as its solids.
  struct OpeningBody {
    Entity opening;
    Entity rep;
    Matrix4 placement;
    bool pieces = false;
    std::vector<TopoDS_Shape> shapes;
  };

  // What one opening adds to the cut, kept apart while the openings are read on several threads
  // and joined in their order.
  struct OpeningPart {
    std::vector<OpeningBody> bodies;
    std::vector<kernel::ConvexPolyhedron> pieces;
    std::vector<TopoDS_Shape> cutters;
    std::vector<ItemFailure> failures;
  };

  // Built before the host so that a host of convex differences can take them in one step; their
  // failures are reported after the host's. Openings that are extrusions of polygons come as
  // convex pieces, and their solids are built only when the cut falls back to the general
  // boolean (in the openings' order, as they would have been).
  void gatherOpenings() {
    std::vector<OpeningPart> parts(openings_.size());
    shareOrRun(turns_, openings_.size(), [&](std::size_t i) { gatherOpening(openings_[i], parts[i]); });
    for (OpeningPart& part : parts) {
      std::move(part.bodies.begin(), part.bodies.end(), std::back_inserter(bodies_));
      std::move(part.pieces.begin(), part.pieces.end(), std::back_inserter(convexCutters_));
      std::move(part.cutters.begin(), part.cutters.end(), std::back_inserter(cutters_));
      std::move(part.failures.begin(), part.failures.end(), std::back_inserter(cutterFailures_));
    }
    allShapes_ = convexCutters_.empty();
  }

  void gatherOpening(const Entity& opening, OpeningPart& part) const {
    // Cut from itself, a host would leave nothing, and OpenCASCADE takes minutes over the
    // coincident faces and edges on the way there.
    if (opening.id() == host_) {
      part.failures.push_back({opening.id(), std::string(opening.typeName()),
                               "the opening is its own host; it is not cut from itself"});
      return;
    }
    try {
      const Matrix4 placement = toHost_ * in_.objectPlacement(entityAttribute(opening, "ObjectPlacement"));
      for (const SelectedRepresentation& sel : selectRepresentations(opening)) {
        OpeningBody body{opening, sel.rep, placement, false, {}};
        std::vector<kernel::ConvexPolyhedron> pieces = in_.representationPieces(sel.rep, placement);
        if (!pieces.empty()) {
          body.pieces = true;
          std::move(pieces.begin(), pieces.end(), std::back_inserter(part.pieces));
          part.bodies.push_back(std::move(body));
          continue;
        }
        addShapes(body, part.failures, &part.cutters);
        part.bodies.push_back(std::move(body));
      }
    } catch (...) {
      part.failures.push_back(
          {opening.id(), std::string(opening.typeName()), kernel::currentFailureReason("opening: ")});
    }
  }

  // The solids of `body`'s representation, placed in the host's frame; each also into `cutters`
  // where given.
  void addShapes(OpeningBody& body, std::vector<ItemFailure>& failures,
                 std::vector<TopoDS_Shape>* cutters = nullptr) const {
    ShapeResult s = in_.representationShapes(body.rep);
    for (ItemFailure& f : s.failures)
      failures.push_back(std::move(f));
    for (TopoDS_Shape& shape : s.shapes) {
      body.shapes.push_back(body.placement.isIdentity(0.0) ? shape : kernel::transformShape(shape, body.placement));
      if (cutters)
        cutters->push_back(body.shapes.back());
    }
  }

  [[nodiscard]] bool anyCutter() const { return !cutters_.empty() || !convexCutters_.empty(); }

  // The solids of every opening, in order, for the general boolean.
  const std::vector<TopoDS_Shape>& allCutters() {
    if (allShapes_)
      return cutters_;
    allShapes_ = true;
    cutters_.clear();
    std::vector<std::vector<ItemFailure>> failures(bodies_.size());
    shareOrRun(turns_, bodies_.size(), [&](std::size_t i) {
      OpeningBody& body = bodies_[i];
      if (!body.pieces)
        return;
      try {
        addShapes(body, failures[i]);
      } catch (...) {
        failures[i].push_back({body.opening.id(), std::string(body.opening.typeName()),
                               kernel::currentFailureReason("opening: ")});
      }
    });
    for (std::size_t i = 0; i < bodies_.size(); ++i) {
      std::move(failures[i].begin(), failures[i].end(), std::back_inserter(cutterFailures_));
      cutters_.insert(cutters_.end(), bodies_[i].shapes.begin(), bodies_[i].shapes.end());
    }
    return cutters_;
  }

  // The host's items minus the openings without building the host's solids, where its items
  // allow that; nullopt otherwise.
  std::optional<MeshResult> directCut() {
    if (!anyCutter())
      return std::nullopt;
    try {
      if (std::optional<MeshResult> direct = in_.cutRepresentationMesh(rep_, cutters_, convexCutters_)) {
        direct->failures.insert(direct->failures.end(), cutterFailures_.begin(), cutterFailures_.end());
        return direct;
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      // The general path meets the same failure and reports it.
    } catch (const Standard_Failure&) {
    }
    return std::nullopt;
  }

  MeshResult generalCut() {
    ShapeResult host = in_.representationShapes(rep_, turns_);
    MeshResult out;
    out.failures = std::move(host.failures);
    if (host.shapes.empty())
      return out;
    hostFaces_ = 0;
    for (const TopoDS_Shape& shape : host.shapes)
      hostFaces_ += kernel::faceCount(shape);
    for (std::size_t i = 0; i < host.shapes.size(); ++i)
      kernel::appendMesh(out.mesh, cutShape(host.shapes[i], host.items[i], host.origins, out.failures));
    out.failures.insert(out.failures.end(), cutterFailures_.begin(), cutterFailures_.end());
    out.failures.insert(out.failures.end(), cutFailures_.begin(), cutFailures_.end());
    return out;
  }

  // One of the host's shapes (of `item`) cut and meshed: straight from the mesh where the shape
  // and the cutters allow, else by the general boolean, else uncut. The faces the mesher leaves
  // out go to `failures`, traced by `origins` where they can be.
  kernel::Mesh cutShape(const TopoDS_Shape& shape, const Entity& item, const FaceOrigins& origins,
                        std::vector<ItemFailure>& failures) {
    if (anyCutter())
      if (std::optional<kernel::Mesh> direct =
              allShapes_ ? in_.cutMesh(shape, cutters_) : in_.cutMesh(shape, cutters_, convexCutters_))
        return std::move(*direct);
    TopoDS_Shape cut = shape;
    if (!allCutters().empty()) {
      try {
        std::size_t failed = 0;
        std::string firstFailure;
        cut = in_.cutChecked(shape, cutters_, failed, firstFailure, &budget());
        if (failed > 0)
          reportCut(shape, std::to_string(failed) + " opening(s) could not be cut", firstFailure);
      } catch (...) {
        reportCut(shape, "the cut failed", kernel::currentFailureReason());
      }
    }
    try {
      return in_.triangulate(cut, item, origins, failures);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      cutFailures_.push_back({openings_.front().id(), std::string(openings_.front().typeName()),
                              "the cut shape could not be meshed; its host is drawn uncut" + ofOpenings()});
      return in_.triangulate(shape, item, origins, failures);
    }
  }

  // The work budget of the whole cut, all of the host's shapes and every opening's solids (built
  // when first asked for, once the solids are).
  kernel::WorkBudget& budget() {
    if (!budget_) {
      std::size_t faces = hostFaces_;
      for (const TopoDS_Shape& c : allCutters())
        faces += kernel::faceCount(c);
      budget_.emplace(faces);
    }
    return *budget_;
  }

  // " (of <n> opening(s) from #<first>)"
  [[nodiscard]] std::string ofOpenings() const {
    return " (of " + std::to_string(openings_.size()) + " opening(s) from #" + std::to_string(openings_.front().id()) +
           ")";
  }

  // A cut that fails is reported against the openings that fail it, each tried alone against
  // the host; where none fails alone (only their combination does) or there are too many to
  // try, against the first opening, with the count.
  // Once the cut has spent its work budget, no opening is tried alone: each trial could take as
  // long, and the budget is the whole cut's.
  void reportCut(const TopoDS_Shape& shape, const std::string& what, const std::string& reason) {
    constexpr std::size_t kOpeningsTriedAlone = 16;
    bool named = false;
    if (bodies_.size() <= kOpeningsTriedAlone && !budget().exhausted())
      for (const OpeningBody& body : bodies_) {
        if (body.shapes.empty())
          continue;
        std::size_t alone = 0;
        std::string why;
        try {
          (void)in_.cutChecked(shape, body.shapes, alone, why, &budget());
        } catch (...) {
          alone = 1;
          why = kernel::currentFailureReason();
        }
        if (alone == 0)
          continue;
        cutFailures_.push_back({body.opening.id(), std::string(body.opening.typeName()),
                                "could not be cut from its host" + firstReason(why)});
        named = true;
      }
    if (!named)
      cutFailures_.push_back({openings_.front().id(), std::string(openings_.front().typeName()),
                              what + ofOpenings() + firstReason(reason)});
  }

  const Interpreter& in_;
  const Entity& rep_;
  const std::vector<Entity>& openings_;
  const Matrix4 toHost_;
  const std::int32_t host_;
  ThreadTurns* const turns_;
  std::size_t hostFaces_ = 0;
  std::optional<kernel::WorkBudget> budget_;
  std::vector<OpeningBody> bodies_;
  std::vector<TopoDS_Shape> cutters_;
  std::vector<kernel::ConvexPolyhedron> convexCutters_;
  // False while some openings are held as convex pieces only.
  bool allShapes_ = true;
  std::vector<ItemFailure> cutterFailures_;
  // Reported after the openings' failures, which building their solids may add to.
  std::vector<ItemFailure> cutFailures_;
};

} // namespace

MeshResult cutOpenings(const Interpreter& interpreter, const Entity& rep, const std::vector<Entity>& openings,
                       const Matrix4& hostPlacement, std::int32_t host, ThreadTurns* turns) {
  return OpeningCut(interpreter, rep, openings, hostPlacement, host, turns).run();
}

} // namespace ifclib::geom::detail
