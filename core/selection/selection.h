#pragma once
// The selection: the products the user has chosen (by clicking in the viewport, through the
// spatial tree or the context menu), one of them primary, kept in ascending express-id order.
// The controller changes it when the frame step applies selection commands and when a click pick
// is resolved after a frame, drops products that are no longer visible, and moves the orbit pivot
// to the primary product.
//
// Threads: GUI thread only. The selection mutex guards the list; the controller holds it for the
// whole of each public operation and takes no other lock meanwhile.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/ui_command.h"
#include "core/facts/filter_visibility_snapshot.h"
#include "ifc/common/load_model_snapshot.h"
#include "mesh/view_geometry.h"
#include "records/product_ref.h"
#include "render/scene/render_scene.h"

namespace core {

class SceneVisibilityState;

struct SelectionEntry {
  std::int32_t expressId = 0;
  std::string globalId;
  std::string ifcType;
  mesh::Vec3 pickPoint; // scene coordinates of the click; (0, 0, 0) when selected from a list
};

// Invariant: primaryIndex is -1 exactly when entries is empty, else it indexes an entry.
struct SelectionList {
  std::vector<SelectionEntry> entries; // ascending express id; equal ids in insertion order
  std::int64_t primaryIndex = -1;
  mesh::Vec3 primaryPickPoint;

  // Destroys every entry; the primary fields are the caller's.
  void clearEntries() { entries.clear(); }
};

// The selection as the panels read it.
struct SelectionState {
  std::vector<records::ProductRef> products; // in express-id order
  std::uint64_t primaryIndex = 0;   // valid only with hasPrimary
  bool hasPrimary = false;

  friend bool operator==(const SelectionState&, const SelectionState&) = default;
};

// A click's resolved pick, handed to the selection.
struct ClickPickResult {
  records::ProductRef product;   // express id 0 and empty strings when nothing was hit
  mesh::Vec3 point;   // scene coordinates
  bool toggle = false;
  bool hit = false;
};

class SelectionController {
public:
  SelectionController(SelectionList& list, std::mutex& mutex) : list(&list), mutex(&mutex) {}

  [[nodiscard]] SelectionState selectionState() const;
  // The caller holds the selection mutex.
  [[nodiscard]] SelectionState selectionStateLocked() const;
  void clear();

  // Applies the batch's SelectProductsCommands in order (replace, or toggle each product), then
  // drops the entries that are no longer visible. `modelCentre` is in world coordinates. The
  // drop is skipped when it cannot change anything: the batch selects nothing, the list is as the
  // last drop left it, and the scene visibility's generation says neither the scene nor the
  // visibility changed since.
  void applySelectCommands(const std::vector<UiCommand>& batch, const SceneVisibilityState& sceneVisibility,
                           const FilterVisibilitySnapshot& visibility, const render::RenderScene& scene,
                           std::optional<mesh::Vec3>& modelCentre);
  // After a new model is committed: drops the entries that do not name one of its products (same
  // express id and GlobalId), so products chosen in the previous model's tree while the load ran
  // do not stand for whatever the new model holds under their ids. The pivot is not moved.
  void retainProductsOf(const ifc::LoadModelSnapshot& model);
  // Drops the entries that are no longer visible, as applySelectCommands does after its commands;
  // for the step that commits a new model, whose visibility (its hidden-by-default types) may hide
  // products selected while it loaded, whether or not that step has commands.
  void pruneHidden(const SceneVisibilityState& sceneVisibility, const FilterVisibilitySnapshot& visibility,
                   const render::RenderScene& scene, std::optional<mesh::Vec3>& modelCentre);
  // A click: replaces (or, with toggle, toggles) on a hit; a plain miss clears the selection.
  void selectByPick(const ClickPickResult& click, const render::RenderScene& scene,
                    std::optional<mesh::Vec3>& modelCentre);

private:
  void applyPick(const ClickPickResult& click, const render::RenderScene& scene,
                 std::optional<mesh::Vec3>& modelCentre);
  void replaceSelection(const std::vector<records::ProductRef>& products, mesh::Vec3 pickPoint);
  void toggleProduct(const records::ProductRef& product, mesh::Vec3 pickPoint);
  void pruneMissing(const SceneVisibilityState& sceneVisibility, const FilterVisibilitySnapshot& visibility,
                    const render::RenderScene& scene, std::optional<mesh::Vec3>& modelCentre);
  // Inserts after every entry whose express id is not greater; returns the new entry's index.
  std::size_t insertEntry(SelectionEntry entry);

  SelectionList* list;
  std::mutex* mutex;
  // Set by a drop, cleared by every other change of the list: the entries are all visible as of
  // the scene visibility generation `prunedGeneration`.
  bool pruned = false;
  std::uint64_t prunedGeneration = 0;
};

} // namespace core
