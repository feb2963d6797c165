#pragma once
// The display colour of a product and the appearance name the panels show for it, from the
// styles on its own representation items (which win) or from its associated material.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ifc/reading/ifc_file_access.h"

namespace ifc {

// Three channels in 0..1.
struct RgbColour {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
};

inline constexpr RgbColour kDefaultProductColour{0.75f, 0.72f, 0.68f};

struct StyledItemEntry {
  std::int32_t styledItemId = 0;
  std::vector<std::int32_t> itemIds; // the representation items its Item names; never empty in an index
};

// The file's IfcStyledItem instances that name at least one item, in instance order, and for each
// item id the positions of the entries that name it (ascending), so that a product finds its
// candidates without walking every entry. Built once per load; read-only afterwards and shared
// by all threads.
struct StyledItemIndex {
  std::vector<StyledItemEntry> entries;
  std::unordered_map<std::int32_t, std::vector<std::uint32_t>> entriesByItemId;
};

struct ProductAppearance {
  float r = kDefaultProductColour.r;
  float g = kDefaultProductColour.g;
  float b = kDefaultProductColour.b;
  std::string name;      // the material name or the style name; may be empty
  bool isDefault = true; // no colour was found; the default colour stands
};

// Never fails: a styled item whose Item cannot be read is left out. Empty for a handle without a
// file.
[[nodiscard]] StyledItemIndex buildStyledItemIndex(const IfcFileHandle& handle);

// The product's appearance: the styled colour when there is one (the material's name, when not
// empty, still names it), else the material's colour and name, else the default. Writes the
// "[ifc] " warnings for conflicting colours and several coloured list materials. Never throws an
// error of the IFC library. Safe from several threads at once.
[[nodiscard]] ProductAppearance resolveProductAppearance(const IfcFileHandle& handle, std::int32_t expressId,
                                                         const StyledItemIndex& index);

// The steps, each true when it found what it looks for; outputs are written only then, except
// where noted. None of them lets an error of the IFC library escape.
[[nodiscard]] bool resolveStyledColour(const ifclib::File& file, std::int32_t expressId, const StyledItemIndex& index,
                                       RgbColour& colour, std::string& styleName);
// True when a material association decided; `name` is then always set, `colour` only with
// `hasColour`.
[[nodiscard]] bool resolveMaterialColour(const ifclib::File& file, std::int32_t expressId, RgbColour& colour,
                                         std::string& name, bool& hasColour);
// False only for a null material; otherwise its Name, and its colour when its styled
// representation has one.
[[nodiscard]] bool materialColour(const ifclib::Entity& material, RgbColour& colour, std::string& name,
                                  bool& hasColour);
[[nodiscard]] bool styledItemColour(const ifclib::Entity& styledItem, RgbColour& colour);
// The first non-empty Name among the styled item's direct styles, or "".
[[nodiscard]] std::string styledItemStyleName(const ifclib::Entity& styledItem);
[[nodiscard]] bool styleColour(const ifclib::Entity& style, RgbColour& colour);
[[nodiscard]] bool surfaceStyleColour(const ifclib::Entity& surfaceStyle, RgbColour& colour);
[[nodiscard]] bool surfaceColourOf(const ifclib::Entity& shadingOrRendering, RgbColour& colour);
// An IfcColourRgb's channels, each clamped to [0, 1].
[[nodiscard]] bool readColourRgb(const ifclib::Entity& colourEntity, RgbColour& colour);
// The express ids of the product's own representation items (a mapped item counts itself, not
// its source's items), ascending without duplicates.
[[nodiscard]] std::vector<std::int32_t> collectRepresentationItemIds(const ifclib::Entity& product);
// The instance with that id, or a null handle.
[[nodiscard]] ifclib::Entity entityById(const ifclib::File& file, std::int32_t expressId);

} // namespace ifc
