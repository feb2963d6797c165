/*
 * Folds geometry elements into one triangle count and world box per product, then prints the
 * result as tab-separated text. The caller owns the map that carries the state: addElement widens
 * its entries one element at a time, and writeBoundsLines later walks it in id order, looking each
 * id up in the model. The settings made here leave vertices in the product's own frame, and
 * addElement depends on that because it applies the placement itself.
 */
#include "product_bounds.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/numtext.h"
#include "ifclib/error.h"

namespace toolsupport {

namespace {

// A coordinate that rounds to zero is written "0.0000" whatever its sign, so that two runs that
// differ only there give the same file.
std::string fixed4(double v) {
  std::string s = base::formatFixed(v, 4);
  if (s == "-0.0000")
    s = "0.0000";
  return s;
}

std::string globalIdOf(const ifclib::Entity& product) {
  // A missing or unreadable attribute may surface as a library error; it is swallowed so that one
  // such product yields an empty field instead of ending the whole dump.
  try {
    const ifclib::Value g = product.get("GlobalId");
    if (g.kind() == ifclib::ValueKind::String)
      return std::string(g.asString());
  } catch (const ifclib::Error&) {
  }
  return {};
}

} // namespace

std::optional<ShapeReuse> shapeReuseOf(std::string_view mode) {
  if (mode == "disabled")
    return ShapeReuse{false, false};
  if (mode == "permissive")
    return ShapeReuse{true, false};
  if (mode == "cache-shapes")
    return ShapeReuse{false, true};
  if (mode == "permissive-cache-shapes")
    return ShapeReuse{true, true};
  return std::nullopt;
}

ifclib::geom::Settings boundsSettings(ShapeReuse reuse) {
  ifclib::geom::Settings settings;
  settings.set("use-world-coords", false);
  settings.set("weld-vertices", true);
  settings.set("apply-default-materials", false);
  if (reuse.permissive) {
    settings.set("no-parallel-mapping", true);
    settings.set("permissive-shape-reuse", true);
  }
  if (reuse.cacheShapes)
    settings.set("cache-shapes", true);
  return settings;
}

ifclib::geom::ProductFilter everyProduct(const ifclib::File& file) {
  ifclib::geom::ProductFilter filter;
  for (const ifclib::Entity& p : file.instancesOfType("IfcProduct"))
    filter.include.insert(p.id());
  return filter;
}

void addElement(const ifclib::geom::Element& element, BoundsByProduct& bounds) {
  ProductBounds& b = bounds[element.productId];
  b.triangles += element.faces.size() / 3;
  const auto& m = element.placement;
  const std::vector<double>& v = element.vertices;
  for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
    const double x = v[i], y = v[i + 1], z = v[i + 2];
    // The placement is read column by column with its translation in m[12] to m[14]: without
    // rotation and with translation (10, 0, 0), vertex (1, 2, 3) becomes (11, 2, 3). If the
    // settings delivered world coordinates, this step would place the vertices twice.
    const double w[3] = {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                         m[2] * x + m[6] * y + m[10] * z + m[14]};
    for (int k = 0; k < 3; ++k) {
      b.min[k] = std::min(b.min[k], w[k]);
      b.max[k] = std::max(b.max[k], w[k]);
    }
  }
}

void writeBoundsHeader(std::ostream& out) {
  out << "guid\tid\ttype\ttriangles\tminx\tminy\tminz\tmaxx\tmaxy\tmaxz\n";
}

void writeBoundsLines(std::ostream& out, const ifclib::File& file, const BoundsByProduct& bounds) {
  for (const auto& [id, b] : bounds) {
    const ifclib::Entity e = file.byId(id);
    out << globalIdOf(e) << '\t' << id << '\t' << e.typeName() << '\t' << b.triangles;
    for (int k = 0; k < 3; ++k)
      out << '\t' << fixed4(b.min[k]);
    for (int k = 0; k < 3; ++k)
      out << '\t' << fixed4(b.max[k]);
    out << '\n';
  }
}

} // namespace toolsupport
