#pragma once
// A product's object placement as one matrix: the chain from its ObjectPlacement up to the
// world, through IfcLocalPlacement (its RelativePlacement relative to PlacementRelTo),
// IfcGridPlacement (at the intersection of two grid axes, offset as the virtual intersection
// says, in the grid's own placement) and IfcLinearPlacement (at a distance along an alignment
// curve, offset from it, relative to its PlacementRelTo; its CartesianPosition only where the
// curve is missing or not read). The geometry iterator places its elements with it; the bar
// export places its centrelines with it, in the file's own length unit.
//
// Entities are read by attribute name, so every schema the IFC library reads is served. Functions
// of their arguments but for the notes they send to the "[ifc] " log; safe from any thread while
// the file lives.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/matrix4.h"
#include "ifclib/model/entity.h"

namespace ifclib::geom {

// Links of one chain at depths 0 (the product's own placement) to kMaxPlacementDepth resolve;
// a longer chain is refused.
inline constexpr std::int32_t kMaxPlacementDepth = 128;

enum class PlacementStatus : std::uint8_t {
  Resolved,
  TooDeep,      // more than kMaxPlacementDepth + 1 links
  Cycle,        // a link is placed relative to a link already on the chain
  Unsupported,  // a link, a relative placement or a point of a kind not read here
  Unresolvable, // a link that cannot be read: a grid intersection not found, a bad coordinate
};

struct ObjectPlacement {
  base::Matrix4 matrix;  // world from product; the identity unless status is Resolved
  PlacementStatus status = PlacementStatus::Resolved;
  std::string reason;    // why it failed, naming the entity ("#12=IfcLinearPlacement: ..."); empty when resolved

  [[nodiscard]] bool resolved() const { return status == PlacementStatus::Resolved; }
};

// The axes of one IfcLocalPlacement's RelativePlacement (a null entity when it is unset);
// nullopt refuses the link as Unsupported.
using RelativeAxesFn = std::function<std::optional<base::Matrix4>(const Entity& relativePlacement)>;

struct PlacementReading {
  // Multiplies every length read: metres per file length unit, or 1 to stay in the file's units.
  double lengthUnit = 1.0;
  // Empty: IFC's rules (IfcAxis2Placement2D and 3D, IfcAxis1Placement as a frame about its
  // axis; the identity for an unset one), locations times lengthUnit. A caller with rules of its
  // own for the axes supplies them here and keeps the chain, the grid and the limits shared.
  RelativeAxesFn relativeAxes;
  // Asked, with the placement's id, before a note on one placement goes to the "[ifc] " log (a
  // linear placement whose stored CartesianPosition parts from where its curve puts it): true
  // lets it through. A reader that walks the same placements for many products answers true
  // once per id, so each placement is noted once; empty lets every note through. Called on the
  // thread that resolves the placement.
  std::function<bool(std::int32_t placementId)> firstNote = nullptr;
};

// The placements one reading has resolved, by entity id, so that products placed relative to the
// same parents walk up only to the first one already known. The matrices stay the same bit for
// bit: a chain is built from its root down, so a known placement's matrix is where its children's
// chains would have got to. Holds resolved chains only (a failure is read again, and reported as
// without it). For one PlacementReading and one file; one thread at a time.
class PlacementMemo {
public:
  struct Known {
    base::Matrix4 matrix;
    std::int32_t links = 0;  // of its chain, itself included
  };
  [[nodiscard]] const Known* find(std::int32_t id) const {
    const auto it = known_.find(id);
    return it == known_.end() ? nullptr : &it->second;
  }
  void remember(std::int32_t id, const base::Matrix4& matrix, std::int32_t links) {
    known_.try_emplace(id, Known{matrix, links});
  }

private:
  std::unordered_map<std::int32_t, Known> known_;
};

// `placement` (a null entity gives the identity, resolved) up to the world. The chain's matrix
// is built from its root down: parent times child. With `memo`, placements it knows end the walk
// and the ones resolved on the way are added to it; the result is the same. Never throws for what
// it reads (a link that cannot be read gives a status other than Resolved); std::bad_alloc passes.
[[nodiscard]] ObjectPlacement resolveObjectPlacement(const Entity& placement, const PlacementReading& reading,
                                                     PlacementMemo* memo = nullptr);

} // namespace ifclib::geom
