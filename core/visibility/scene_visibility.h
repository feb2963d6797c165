#pragma once
// How the committed visibility state applies to the loaded model and its render scene: the
// product-visibility predicates shared by the core, the export lists and the spatial tree; the
// per-object visibility and hidden-id list pushed into the scene every frame; the bounds of a
// list of products; and the lookup of a picked product.
//
// GUI thread only (inside the frame step or right after a frame).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/facts/filter_visibility_snapshot.h"
#include "ifc/common/load_model_snapshot.h"
#include "mesh/view_geometry.h"
#include "records/product_ref.h"
#include "render/scene/render_scene.h"

namespace core {

// Visible when none of the storey key, the class and the GlobalId is hidden and the property
// filter does not hide the express id. Exact, case-sensitive comparisons.
[[nodiscard]] bool isProductVisible(const std::string& storeyKey, const std::string& ifcType,
                                    const std::string& productKey, int expressId,
                                    const FilterVisibilitySnapshot& visibility);
[[nodiscard]] bool isStoreyTypeVisible(const std::string& storeyKey, const std::string& ifcType,
                                       const FilterVisibilitySnapshot& visibility);
[[nodiscard]] bool isProductKeyVisible(const std::string& productKey, int expressId,
                                       const FilterVisibilitySnapshot& visibility);

// The express ids of the model's visible products, ascending.
[[nodiscard]] std::vector<int> sortedVisibleProductIds(const ifc::LoadModelSnapshot& model,
                                                       const FilterVisibilitySnapshot& visibility);

// What the frame step pushes into the scene: every object's visibility by its storey and class
// (every frame) and the ascending express ids hidden one by one or by the property filter
// (rebuilt only while dirty). Whoever changes the scene's objects or the frame-side visibility
// marks it dirty; the generation counts those marks, so a reader can tell whether either input
// may have changed since it last looked.
class SceneVisibilityState {
public:
  void applyToScene(render::RenderScene& scene, const FilterVisibilitySnapshot& visibility);
  void markDirty() {
    dirty = true;
    ++generation_;
  }
  [[nodiscard]] bool isDirty() const { return dirty; }
  [[nodiscard]] std::uint64_t generation() const { return generation_; }
  [[nodiscard]] const std::vector<std::int32_t>& hiddenIds() const { return hidden; }

private:
  bool dirty = true;
  std::uint64_t generation_ = 0;
  std::vector<std::int32_t> hidden;
};

// The world-coordinate box of the listed products as drawn: a scene node's box, a prototype
// instance's box, or, for a product of a draw group, the group's whole box (products inside a
// group have no box of their own), each object counted once. Hidden products (by their storey,
// class, GlobalId or the property filter) contribute nothing. Nothing when the box stays empty.
[[nodiscard]] std::optional<mesh::Aabb> productBounds(const render::RenderScene& scene,
                                                        const SceneVisibilityState& sceneVisibility,
                                                        const FilterVisibilitySnapshot& visibility,
                                                        const std::vector<records::ProductRef>& products);

// The product drawn under `expressId`: its id, GlobalId and class from the scene object's member
// map; express id 0 when the product is hidden; the id alone (empty strings) when the scene does
// not draw it in an object.
[[nodiscard]] records::ProductRef lookupPickedProduct(const render::RenderScene& scene,
                                             const FilterVisibilitySnapshot& visibility, int expressId);

} // namespace core
