/*
 * Finds the colour and name a product is shown with. resolveProductAppearance collects the ids of
 * the product's representation items, looks them up in the index from buildStyledItemIndex and
 * follows the styled items found through their styles down to an IfcColourRgb. The material is
 * asked in either case: after a styled colour for the name and the conflict warning, otherwise for
 * both name and colour. Searches stop at the first colour met, in list or index order, so the
 * choice does not depend on timing. The index has to be built before products are resolved and is
 * only read by them.
 */
#include "ifc/reading/product_appearance.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/ifc_log.h"
#include "base/numtext.h"
#include "ifclib/model/attributes.h"

namespace ifc {
namespace {

using ifclib::entityAttribute;
using ifclib::entityListAttribute;
using ifclib::isExactly;

// Style assignments may nest; a file that makes one contain itself must not recurse forever.
constexpr int kMaxStyleNesting = 32;

// Searches depth first and stops at the first colour. The outermost style has depth 0 and depth 32
// is still read, so an assignment that contains itself ends with false at depth 33. On false the
// colour is as it was before the call.
[[nodiscard]] bool styleColourAt(const ifclib::Entity& style, RgbColour& colour, int depth) {
  if (depth > kMaxStyleNesting) return false;
  if (isExactly(style, "IfcSurfaceStyle")) return surfaceStyleColour(style, colour);
  if (isExactly(style, "IfcPresentationStyleAssignment")) {
    for (const ifclib::Entity& inner : entityListAttribute(style, "Styles"))
      if (styleColourAt(inner, colour, depth + 1)) return true;
  }
  return false;
}

float clampChannel(double value) {
  // Narrowed to float before the limits are tested, so the value compared is the one returned: 1.2
  // gives 1, -0.1 gives 0 and 0.5 stays 0.5.
  const float channel = static_cast<float>(value);
  if (channel > 1.0f) return 1.0f;
  if (channel < 0.0f) return 0.0f;
  return channel;
}

} // namespace

ifclib::Entity entityById(const ifclib::File& file, std::int32_t expressId) { return file.find(expressId); }

StyledItemIndex buildStyledItemIndex(const IfcFileHandle& handle) {
  StyledItemIndex index;
  const ifclib::File* file = handle.file();
  if (!file) return index;
  const std::vector<ifclib::Entity> styledItems = file->findInstancesOfType("IfcStyledItem");
  if (styledItems.empty()) return index;
  index.entries.reserve(styledItems.size());
  for (const ifclib::Entity& styledItem : styledItems) {
    if (!styledItem) continue;
    StyledItemEntry entry;
    entry.styledItemId = styledItem.id();
    // Item is a single optional reference in the IFC schemas; an aggregate is accepted too. A
    // malformed styled item colours nothing and never fails the load.
    const ifclib::Value item = ifclib::attributeValue(styledItem, "Item");
    if (item.isList()) {
      for (const ifclib::Entity& member : ifclib::entityMembers(item)) entry.itemIds.push_back(member.id());
    } else if (item.isEntity()) {
      entry.itemIds.push_back(item.asEntity().id());
    }
    // Skipped before a position is taken, so that positions keep matching places in entries: no
    // gap is left for a styled item without items.
    if (entry.itemIds.empty()) continue;
    const auto position = static_cast<std::uint32_t>(index.entries.size());
    for (const std::int32_t itemId : entry.itemIds) {
      std::vector<std::uint32_t>& positions = index.entriesByItemId[itemId];
      // An Item aggregate may name one item twice. Positions are added in ascending order, so a
      // repeat of the current one can only be the last element: entry 5 naming item 40 twice adds
      // a single 5 to the list of 40.
      if (positions.empty() || positions.back() != position) positions.push_back(position);
    }
    // Moved only now, since the loop above still reads entry.itemIds.
    index.entries.push_back(std::move(entry));
  }
  return index;
}

bool readColourRgb(const ifclib::Entity& colourEntity, RgbColour& colour) {
  if (!isExactly(colourEntity, "IfcColourRgb")) return false;
  const std::optional<double> red = ifclib::realAttribute(colourEntity, "Red");
  const std::optional<double> green = ifclib::realAttribute(colourEntity, "Green");
  const std::optional<double> blue = ifclib::realAttribute(colourEntity, "Blue");
  // All three channels are needed. With one unset the colour keeps its former value and the caller
  // goes on searching.
  if (!red || !green || !blue) return false;
  colour = {clampChannel(*red), clampChannel(*green), clampChannel(*blue)};
  return true;
}

bool surfaceColourOf(const ifclib::Entity& shadingOrRendering, RgbColour& colour) {
  const ifclib::Entity surfaceColour = entityAttribute(shadingOrRendering, "SurfaceColour");
  return surfaceColour && readColourRgb(surfaceColour, colour);
}

bool surfaceStyleColour(const ifclib::Entity& surfaceStyle, RgbColour& colour) {
  for (const ifclib::Entity& element : entityListAttribute(surfaceStyle, "Styles")) {
    // Either class can carry a SurfaceColour; other elements of a surface style, such as textures,
    // are passed over.
    if (!isExactly(element, "IfcSurfaceStyleRendering") && !isExactly(element, "IfcSurfaceStyleShading")) continue;
    if (surfaceColourOf(element, colour)) return true;
  }
  return false;
}

bool styleColour(const ifclib::Entity& style, RgbColour& colour) { return styleColourAt(style, colour, 0); }

bool styledItemColour(const ifclib::Entity& styledItem, RgbColour& colour) {
  for (const ifclib::Entity& style : entityListAttribute(styledItem, "Styles"))
    if (styleColour(style, colour)) return true;
  return false;
}

std::string styledItemStyleName(const ifclib::Entity& styledItem) {
  for (const ifclib::Entity& style : entityListAttribute(styledItem, "Styles")) {
    std::string name = ifclib::textAttribute(style, "Name");
    if (!name.empty()) return name;
  }
  return {};
}

std::vector<std::int32_t> collectRepresentationItemIds(const ifclib::Entity& product) {
  std::vector<std::int32_t> ids;
  const ifclib::Entity shape = entityAttribute(product, "Representation");
  if (!shape) return ids;
  for (const ifclib::Entity& representation : entityListAttribute(shape, "Representations")) {
    for (const ifclib::Entity& item : entityListAttribute(representation, "Items")) ids.push_back(item.id());
  }
  // Sorting brings equal ids together, which std::unique needs: an item listed in two
  // representations, as in 12, 7, 12, leaves 7, 12.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool resolveStyledColour(const ifclib::File& file, std::int32_t expressId, const StyledItemIndex& index,
                         RgbColour& colour, std::string& styleName) {
  const ifclib::Entity product = entityById(file, expressId);
  if (!product) return false;
  const std::vector<std::int32_t> itemIds = collectRepresentationItemIds(product);
  if (itemIds.empty()) return false;

  // Every entry that names one of the product's items, in index order: the same entries, in the
  // same order, as walking the whole index and testing each entry's ids against the product's.
  std::vector<std::uint32_t> candidates;
  for (const std::int32_t itemId : itemIds) {
    const auto found = index.entriesByItemId.find(itemId);
    if (found != index.entriesByItemId.end())
      candidates.insert(candidates.end(), found->second.begin(), found->second.end());
  }
  // The lists were joined in item order, so index order has to be restored, and an entry that
  // names several of the items is there more than once. Item 10 with entries {4} and item 20 with
  // {1, 4} give 4, 1, 4, which becomes 1, 4.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  for (const std::uint32_t position : candidates) {
    if (position >= index.entries.size()) continue;
    const ifclib::Entity styledItem = entityById(file, index.entries[position].styledItemId);
    if (!styledItem) continue;
    RgbColour found;
    // A styled item without a readable colour decides nothing and the next candidate is tried. The
    // outputs are written only after this test, so a false result leaves them untouched.
    if (!styledItemColour(styledItem, found)) continue;
    colour = found;
    styleName = styledItemStyleName(styledItem);
    return true;
  }
  return false;
}

// True means the material could be read, not that it has a colour: that is what hasColour tells.
// The name is written and hasColour cleared before the search, so a material without styled
// representations returns true with its name alone. The search ends at the first styled item that
// yields a colour.
bool materialColour(const ifclib::Entity& material, RgbColour& colour, std::string& name, bool& hasColour) {
  if (!material) return false;
  name = ifclib::textAttribute(material, "Name");
  hasColour = false;
  const std::optional<std::vector<ifclib::Entity>> definitions = material.findInverse("HasRepresentation");
  if (!definitions) return true;
  for (const ifclib::Entity& definition : *definitions) {
    for (const ifclib::Entity& representation : entityListAttribute(definition, "Representations")) {
      if (!isExactly(representation, "IfcStyledRepresentation")) continue;
      for (const ifclib::Entity& item : entityListAttribute(representation, "Items")) {
        if (!isExactly(item, "IfcStyledItem")) continue;
        RgbColour found;
        if (styledItemColour(item, found)) {
          colour = found;
          hasColour = true;
          return true;
        }
      }
    }
  }
  return true;
}

// The first association to a plain material or a material list decides, even when it yields no
// colour; later associations are not consulted for a better one. The caller's colour is written
// only together with hasColour set to true, so a default placed in it beforehand survives.
bool resolveMaterialColour(const ifclib::File& file, std::int32_t expressId, RgbColour& colour, std::string& name,
                           bool& hasColour) {
  const ifclib::Entity product = entityById(file, expressId);
  if (!product) return false;
  const std::optional<std::vector<ifclib::Entity>> associations = product.findInverse("HasAssociations");
  if (!associations) return false;
  for (const ifclib::Entity& association : *associations) {
    if (!isExactly(association, "IfcRelAssociatesMaterial")) continue;
    const ifclib::Entity material = entityAttribute(association, "RelatingMaterial");
    if (!material) continue;

    if (isExactly(material, "IfcMaterial")) {
      RgbColour found;
      std::string foundName;
      bool foundColour = false;
      if (!materialColour(material, found, foundName, foundColour)) continue;
      name = std::move(foundName);
      hasColour = foundColour;
      if (foundColour) colour = found;
      return true;
    }
    // Other material definitions, such as layer sets, decide nothing here, and the next
    // association is tried.
    if (!isExactly(material, "IfcMaterialList")) continue;

    const ifclib::Value materials = ifclib::attributeValue(material, "Materials");
    if (!materials.isList()) continue;
    bool haveChoice = false;
    RgbColour chosenColour;
    std::string chosenName;
    bool chosenHasColour = false;
    std::size_t coloured = 0;
    for (const ifclib::Entity& member : ifclib::entityMembers(materials)) {
      RgbColour memberColour;
      std::string memberName;
      bool memberHasColour = false;
      if (!materialColour(member, memberColour, memberName, memberHasColour)) continue;
      if (memberHasColour) ++coloured;
      // The first coloured member wins; until one is met, the first member stands.
      if (!haveChoice || (memberHasColour && !chosenHasColour)) {
        haveChoice = true;
        chosenColour = memberColour;
        chosenName = std::move(memberName);
        chosenHasColour = memberHasColour;
      }
    }
    // The count serves the warning only and does not change the choice. A list of a plain, a red
    // and a blue material chooses the plain one, replaces it with the red one and keeps that
    // against the blue one; coloured is then 2 and the warning is written. A list without members
    // still returns true, with an empty name and no colour.
    if (coloured > 1) {
      base::logIfcWarning("Product #" + base::formatInt(expressId) + " has " + base::formatInt(static_cast<std::int64_t>(coloured)) +
                    " material candidates yielding IfcColourRgb;" + " using first in deterministic load order");
    }
    name = std::move(chosenName);
    hasColour = chosenHasColour;
    if (chosenHasColour) colour = chosenColour;
    return true;
  }
  return false;
}

ProductAppearance resolveProductAppearance(const IfcFileHandle& handle, std::int32_t expressId,
                                           const StyledItemIndex& index) {
  ProductAppearance appearance;
  const ifclib::File* file = handle.file();
  if (!file) return appearance;

  RgbColour styled;
  std::string styleName;
  if (resolveStyledColour(*file, expressId, index, styled, styleName)) {
    RgbColour materialRgb = kDefaultProductColour;
    std::string materialName;
    bool materialHasColour = false;
    // The styled colour is already settled; the material is read for its name and for the
    // comparison below.
    const bool haveMaterial = resolveMaterialColour(*file, expressId, materialRgb, materialName, materialHasColour);
    // Channels may differ by up to 0.001 without a warning, which absorbs rounding: 0.5 against
    // 0.5005 counts as equal, 0.5 against 0.502 as a conflict. One step of an 8-bit channel, about
    // 0.0039, is reported.
    if (haveMaterial && materialHasColour &&
        (std::fabs(materialRgb.r - styled.r) > 0.001f || std::fabs(materialRgb.g - styled.g) > 0.001f ||
         std::fabs(materialRgb.b - styled.b) > 0.001f)) {
      base::logIfcWarning("Product #" + base::formatInt(expressId) +
                    " styled presentation and material association yield different " +
                    "IfcColourRgb values; styled presentation wins");
    }
    appearance.r = styled.r;
    appearance.g = styled.g;
    appearance.b = styled.b;
    appearance.isDefault = false;
    // The material's name goes first even when the material has no colour of its own; the style's
    // name is used when there is no deciding material or its name is empty.
    appearance.name = haveMaterial && !materialName.empty() ? std::move(materialName) : std::move(styleName);
    return appearance;
  }

  RgbColour materialRgb;
  std::string materialName;
  bool materialHasColour = false;
  // A material without a colour still gives its name, while the default colour and isDefault =
  // true stand.
  if (resolveMaterialColour(*file, expressId, materialRgb, materialName, materialHasColour)) {
    appearance.name = std::move(materialName);
    if (materialHasColour) {
      appearance.r = materialRgb.r;
      appearance.g = materialRgb.g;
      appearance.b = materialRgb.b;
      appearance.isDefault = false;
    }
  }
  return appearance;
}

} // namespace ifc
