// Loads IFC files through the whole load pipeline and sets the volume of what the load delivers
// for each product (its triangles in the draw groups, the meshes the viewport draws) beside the
// volumes the authoring tool wrote into the file's element quantity sets: a reference made
// without our geometry code. One line per product that has a volume quantity:
//   id=... type=... verdict=... ours_m3=... ref_m3=... ref="NAME" diff_pct=... net_m3=...
//   gross_m3=... closed=0|1 open_edges=... triangles=... size_m=dx,dy,dz [parts=N] [whole_m3=...]
//   name="..."
// then the closed meshes of any drawn product that enclose a negative volume (turned inside out)
// and the open meshes:
//   inverted id=... type=... ours_m3=... triangles=... name="..."
//   open id=... type=... open_edges=... triangles=... name="..."
// then, for the products with a 'Box' representation (an IfcBoundingBox the authoring tool
// wrote), the product's extent in world axes against that box placed by the product's
// IfcLocalPlacement chain (read here, not by the geometry code):
//   box id=... type=... verdict=ok|beyond deviation_m=... ours=minx,miny,minz,maxx,maxy,maxz
//   file=... name="..."
// with --all, one line per drawn product, quantities or not, by ascending express id (for
// tests/tools/compare_volumes.py, which sets these beside another reader's meshes):
//   product id=... type=... ours_m3=... closed=0|1 open_edges=... triangles=... name="..."
// and one line per file:
//   file=... compared=... within_1pct=... within_5pct=... beyond=... open=... not_drawn=...
//   boxes=... boxes_beyond=... drawn=... open_meshes=... inverted=... length_unit_m=...
//   volume_unit_m3=...
//
// ours_m3: the signed volume enclosed by the product's triangles (divergence theorem, in double
// around the product's first vertex), in cubic metres. It means something only when the mesh is
// closed: closed=1 when, with vertices welded at equal positions, every edge is used as often in
// one direction as in the other (open_edges counts those that are not; a T-junction counts too).
// size_m: the extent of the product's triangles in world axes, metres.
// The reference (ref) is the first volume quantity present of: NetVolume, "Net Volume",
// Netto-Volumen, Volume, Volumen, GrossVolume, "Gross Volume", Brutto-Volumen; net_m3 and
// gross_m3 are the net and gross ones, "-" when absent. Quantities are converted from the file's
// units (the project's VOLUMEUNIT, else the cube of its LENGTHUNIT; a quantity's own Unit wins)
// to cubic metres.
// verdict: ok1 (within 1 % of the reference, or 1 cm3), ok5 (within 5 %), gross (beyond 5 % of
// the reference but within 1 % of the gross volume), whole (beyond, but the product is a part
// and the parts of its whole together are within 1 % of the reference: the part carries its
// whole's quantities), open (beyond, with an open mesh), beyond.
// An element without triangles of its own but with parts (IfcRelAggregates, recursively) that
// have some is compared as the sum of its parts (parts=N; closed and open_edges of them all);
// whole_m3 is that sum for the element a part belongs to. Products with quantities but nothing
// drawn count as not_drawn (verdict=not_drawn). Openings are not compared: the default type
// filter never draws them, and some tools give an opening the quantities of its door or window.
// A box is beyond when a face of our extent lies more than 5 mm from the file's; a clipped or cut
// product, or a rotated one whose mesh does not fill its box's corners, is beyond by design.
//
// Usage: ifc-volume-check [--beyond] [--all] [--exclude-writer TEXT] [--edges ID] FILE...
//   --beyond          list only the products that are not ok1/ok5 and the boxes beyond (the
//                     inverted, open and file lines stay)
//   --all             list every drawn product's volume too (the product lines)
//   --exclude-writer  ignore quantity sets whose owner history names an application whose full
//                     name or identifier contains TEXT (sets added to a file by another program
//                     than the one that wrote its geometry); may be given several times
//   --edges           list the open edges of the product with that express id (world metres):
//                     open_edge id=... from=x,y,z to=x,y,z balance=...
// The load options come from the environment as for any load: STELVANE2_IFC_TYPE_FILTER=all to
// compare doors, windows, stairs and spaces too; STELVANE2_IFC_LINEAR_DEFLECTION and
// STELVANE2_IFC_ANGULAR_DEFLECTION (0.1 m and 0.5 rad by default, so a round bar or column is a
// few per cent short of its circle) to tell tessellation from geometry. The "[ifc] " log goes to
// standard error.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ifc_log.h"
#include "base/numtext.h"
#include "ifc/common/load_options.h"
#include "ifc/pipeline/load_pipeline.h"
#include "ifclib/error.h"
#include "ifclib/model/attributes.h"
#include "ifclib/model/file.h"
#include "platform/process_environment.h"
#include "platform/process_memory.h"
#include "tools/program_load_options.h"

namespace {

using toolsupport::programLoadOptions;

// Metres a face of a product's box may lie from the file's bounding box.
constexpr double kBoxTolerance = 0.005;

struct MeshStats {
  double volume = 0.0;
  std::size_t triangles = 0;
  std::size_t openEdges = 0;
  double min[3] = {1e300, 1e300, 1e300};
  double max[3] = {-1e300, -1e300, -1e300};
};

struct Quantities {
  std::map<std::string, double> volumes; // quantity name -> cubic metres (the first one written)
};

double prefixFactor(std::string_view prefix) {
  static const std::pair<std::string_view, double> kPrefixes[] = {
      {"EXA", 1e18},  {"PETA", 1e15}, {"TERA", 1e12}, {"GIGA", 1e9},  {"MEGA", 1e6},   {"KILO", 1e3},
      {"HECTO", 1e2}, {"DECA", 1e1},  {"DECI", 1e-1}, {"CENTI", 1e-2}, {"MILLI", 1e-3}, {"MICRO", 1e-6},
      {"NANO", 1e-9}, {"PICO", 1e-12}, {"FEMTO", 1e-15}, {"ATTO", 1e-18}};
  for (const auto& [name, f] : kPrefixes)
    if (name == prefix)
      return f;
  return 1.0;
}

// The unit's size in SI base units of its dimension (metres, square metres, cubic metres); 0 when
// it cannot be read. `power` is the unit's dimension in length (1, 2 or 3), for the SI prefix.
double unitFactor(const ifclib::Entity& unit, int power, int depth = 0) {
  if (!unit || depth > 8)
    return 0.0;
  if (unit.isA("IfcSIUnit")) {
    const auto prefix = ifclib::enumAttribute(unit, "Prefix");
    return prefix ? std::pow(prefixFactor(*prefix), power) : 1.0;
  }
  if (unit.isA("IfcConversionBasedUnit")) {
    const ifclib::Entity measure = ifclib::entityAttribute(unit, "ConversionFactor");
    const ifclib::Value value = ifclib::attributeValue(measure, "ValueComponent");
    if (!ifclib::isNumber(value))
      return 0.0;
    return value.asReal() * unitFactor(ifclib::entityAttribute(measure, "UnitComponent"), power, depth + 1);
  }
  return 0.0;
}

struct Units {
  double length = 1.0;
  double volume = 0.0; // 0: the cube of the length unit
};

Units projectUnits(const ifclib::File& file) {
  Units units;
  const std::vector<ifclib::Entity> projects = file.findInstancesOfType("IfcProject");
  if (projects.empty())
    return units;
  const ifclib::Entity assignment = ifclib::entityAttribute(projects.front(), "UnitsInContext");
  for (const ifclib::Entity& unit : ifclib::entityListAttribute(assignment, "Units")) {
    const std::string_view type = ifclib::enumAttribute(unit, "UnitType").value_or("");
    if (type == "LENGTHUNIT") {
      if (const double f = unitFactor(unit, 1); f > 0.0)
        units.length = f;
    } else if (type == "VOLUMEUNIT") {
      if (const double f = unitFactor(unit, 3); f > 0.0)
        units.volume = f;
    }
  }
  return units;
}

bool writtenByExcluded(const ifclib::Entity& set, const std::vector<std::string>& excluded) {
  if (excluded.empty())
    return false;
  const ifclib::Entity history = ifclib::entityAttribute(set, "OwnerHistory");
  const ifclib::Entity application = ifclib::entityAttribute(history, "OwningApplication");
  const std::string name = ifclib::textAttribute(application, "ApplicationFullName") + "\n" +
                           ifclib::textAttribute(application, "ApplicationIdentifier");
  for (const std::string& text : excluded)
    if (name.find(text) != std::string::npos)
      return true;
  return false;
}

std::map<std::int32_t, Quantities> readQuantities(const ifclib::File& file, const Units& units,
                                                  const std::vector<std::string>& excluded) {
  std::map<std::int32_t, Quantities> out;
  const double defaultVolume = units.volume > 0.0 ? units.volume : units.length * units.length * units.length;
  for (const ifclib::Entity& rel : file.findInstancesOfType("IfcRelDefinesByProperties")) {
    const ifclib::Entity set = ifclib::entityAttribute(rel, "RelatingPropertyDefinition");
    if (!set || !set.isA("IfcElementQuantity") || writtenByExcluded(set, excluded))
      continue;
    std::vector<std::pair<std::string, double>> volumes;
    for (const ifclib::Entity& q : ifclib::entityListAttribute(set, "Quantities")) {
      if (!q.isA("IfcQuantityVolume"))
        continue;
      const auto value = ifclib::realAttribute(q, "VolumeValue");
      if (!value)
        continue;
      double factor = defaultVolume;
      if (const ifclib::Entity own = ifclib::entityAttribute(q, "Unit"))
        if (const double f = unitFactor(own, 3); f > 0.0)
          factor = f;
      volumes.emplace_back(ifclib::textAttribute(q, "Name"), *value * factor);
    }
    if (volumes.empty())
      continue;
    for (const ifclib::Entity& object : ifclib::entityListAttribute(rel, "RelatedObjects"))
      for (const auto& [name, v] : volumes)
        out[object.id()].volumes.emplace(name, v);
  }
  return out;
}

std::optional<std::pair<std::string, double>> firstOf(const Quantities& q, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const auto it = q.volumes.find(name);
    if (it != q.volumes.end())
      return *it;
  }
  return std::nullopt;
}

std::string number(double v, int decimals) { return base::formatFixed(v, decimals); }

// Per product: volume, extent and edge balance of its triangles in the draw groups.
std::map<std::int32_t, MeshStats> meshStats(const ifc::IfcLoadHandoff& handoff, std::int32_t listEdgesOf) {
  struct Soup {
    std::vector<std::array<mesh::Vec3, 3>> triangles;
  };
  std::map<std::int32_t, Soup> soups;
  for (const mesh::DrawGroup& group : handoff.drawGroups)
    for (std::size_t i = 0; i + 2 < group.indices.size(); i += 3) {
      const mesh::MeshVertex& a = group.vertices[group.indices[i]];
      soups[a.productId].triangles.push_back(
          {a.position, group.vertices[group.indices[i + 1]].position, group.vertices[group.indices[i + 2]].position});
    }
  const double* origin = handoff.sceneOriginPrecise.data();
  std::map<std::int32_t, MeshStats> out;
  for (auto& [id, soup] : soups) {
    MeshStats& s = out[id];
    s.triangles = soup.triangles.size();
    const mesh::Vec3 ref = soup.triangles.front()[0];
    // Welding at bit-equal positions: the crease split copies positions, it never moves them.
    std::map<std::array<std::uint32_t, 3>, std::uint32_t> welded;
    auto weld = [&](const mesh::Vec3& p) {
      std::array<std::uint32_t, 3> key;
      std::memcpy(&key[0], &p.x, 4);
      std::memcpy(&key[1], &p.y, 4);
      std::memcpy(&key[2], &p.z, 4);
      return welded.emplace(key, static_cast<std::uint32_t>(welded.size())).first->second;
    };
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges; // (lo, hi) -> uses lo->hi minus hi->lo
    for (const auto& t : soup.triangles) {
      double p[3][3];
      for (int k = 0; k < 3; ++k) {
        p[k][0] = static_cast<double>(t[k].x) - ref.x;
        p[k][1] = static_cast<double>(t[k].y) - ref.y;
        p[k][2] = static_cast<double>(t[k].z) - ref.z;
        const double w[3] = {t[k].x + origin[0], t[k].y + origin[1], t[k].z + origin[2]};
        for (int c = 0; c < 3; ++c) {
          s.min[c] = std::min(s.min[c], w[c]);
          s.max[c] = std::max(s.max[c], w[c]);
        }
      }
      s.volume += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                   p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
                  6.0;
      const std::uint32_t v[3] = {weld(t[0]), weld(t[1]), weld(t[2])};
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = v[k], b = v[(k + 1) % 3];
        if (a == b)
          continue;
        edges[{std::min(a, b), std::max(a, b)}] += a < b ? 1 : -1;
      }
    }
    std::vector<std::array<std::uint32_t, 3>> positions;
    if (id == listEdgesOf) {
      positions.resize(welded.size());
      for (const auto& [key, index] : welded)
        positions[index] = key;
    }
    auto world = [&](std::uint32_t index) {
      float p[3];
      std::memcpy(p, positions[index].data(), sizeof p);
      return number(p[0] + origin[0], 4) + "," + number(p[1] + origin[1], 4) + "," + number(p[2] + origin[2], 4);
    };
    for (const auto& [edge, balance] : edges) {
      if (balance == 0)
        continue;
      ++s.openEdges;
      if (id == listEdgesOf)
        std::printf("open_edge id=%d from=%s to=%s balance=%d\n", id, world(edge.first).c_str(),
                    world(edge.second).c_str(), balance);
    }
  }
  return out;
}

// A rigid frame: columns x, y, z and the origin, world coordinates in metres.
struct Frame {
  double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double origin[3] = {0, 0, 0};
  void apply(const double local[3], double out[3]) const {
    for (int r = 0; r < 3; ++r)
      out[r] = origin[r] + axes[0][r] * local[0] + axes[1][r] * local[1] + axes[2][r] * local[2];
  }
};

std::array<double, 3> vectorOf(const ifclib::Entity& e, std::string_view attribute, std::array<double, 3> fallback) {
  const ifclib::Entity v = ifclib::entityAttribute(e, attribute);
  if (!v)
    return fallback;
  const std::vector<double> c = ifclib::realMembers(ifclib::attributeValue(v, v.isA("IfcDirection") ? "DirectionRatios" : "Coordinates"));
  std::array<double, 3> out = {0, 0, 0};
  for (std::size_t i = 0; i < std::min<std::size_t>(3, c.size()); ++i)
    out[i] = c[i];
  return out;
}

// IfcAxis2Placement3D read here on its own: Axis is z, RefDirection made orthogonal to it is x.
Frame axisFrame(const ifclib::Entity& placement, double lengthUnit) {
  Frame f;
  if (!placement)
    return f;
  const auto location = vectorOf(placement, "Location", {0, 0, 0});
  auto z = vectorOf(placement, "Axis", {0, 0, 1});
  auto x = vectorOf(placement, "RefDirection", {1, 0, 0});
  auto normalize = [](std::array<double, 3>& v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (n > 0)
      for (double& c : v) c /= n;
  };
  normalize(z);
  const double d = x[0] * z[0] + x[1] * z[1] + x[2] * z[2];
  for (int i = 0; i < 3; ++i)
    x[i] -= d * z[i];
  normalize(x);
  const std::array<double, 3> y = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  for (int i = 0; i < 3; ++i) {
    f.axes[0][i] = x[i];
    f.axes[1][i] = y[i];
    f.axes[2][i] = z[i];
    f.origin[i] = location[i] * lengthUnit;
  }
  return f;
}

Frame compose(const Frame& outer, const Frame& inner) {
  Frame f;
  outer.apply(inner.origin, f.origin);
  for (int a = 0; a < 3; ++a)
    for (int r = 0; r < 3; ++r)
      f.axes[a][r] = outer.axes[0][r] * inner.axes[a][0] + outer.axes[1][r] * inner.axes[a][1] + outer.axes[2][r] * inner.axes[a][2];
  return f;
}

// The chain of IfcLocalPlacements to the world; nothing for grid or linear placements.
std::optional<Frame> objectFrame(const ifclib::Entity& placement, double lengthUnit, int depth = 0) {
  if (!placement)
    return Frame{};
  if (!placement.isA("IfcLocalPlacement") || depth > 64)
    return std::nullopt;
  const auto outer = objectFrame(ifclib::entityAttribute(placement, "PlacementRelTo"), lengthUnit, depth + 1);
  if (!outer)
    return std::nullopt;
  return compose(*outer, axisFrame(ifclib::entityAttribute(placement, "RelativePlacement"), lengthUnit));
}

// The world box of the product's 'Box' representation (an IfcBoundingBox in the object's frame),
// when it has one.
std::optional<std::array<double, 6>> fileBox(const ifclib::Entity& product, double lengthUnit) {
  const ifclib::Entity shape = ifclib::entityAttribute(product, "Representation");
  for (const ifclib::Entity& rep : ifclib::entityListAttribute(shape, "Representations")) {
    if (ifclib::textAttribute(rep, "RepresentationIdentifier") != "Box")
      continue;
    for (const ifclib::Entity& item : ifclib::entityListAttribute(rep, "Items")) {
      if (!item.isA("IfcBoundingBox"))
        continue;
      const auto frame = objectFrame(ifclib::entityAttribute(product, "ObjectPlacement"), lengthUnit);
      if (!frame)
        return std::nullopt;
      const auto corner = vectorOf(item, "Corner", {0, 0, 0});
      const double dims[3] = {ifclib::realAttribute(item, "XDim").value_or(0), ifclib::realAttribute(item, "YDim").value_or(0),
                              ifclib::realAttribute(item, "ZDim").value_or(0)};
      std::array<double, 6> box = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
      for (int k = 0; k < 8; ++k) {
        const double local[3] = {(corner[0] + ((k & 1) ? dims[0] : 0)) * lengthUnit,
                                 (corner[1] + ((k & 2) ? dims[1] : 0)) * lengthUnit,
                                 (corner[2] + ((k & 4) ? dims[2] : 0)) * lengthUnit};
        double w[3];
        frame->apply(local, w);
        for (int c = 0; c < 3; ++c) {
          box[c] = std::min(box[c], w[c]);
          box[3 + c] = std::max(box[3 + c], w[c]);
        }
      }
      return box;
    }
  }
  return std::nullopt;
}

std::vector<ifclib::Entity> partsOf(const ifclib::Entity& product) {
  std::vector<ifclib::Entity> parts;
  for (const ifclib::Entity& rel : product.findInverse("IsDecomposedBy").value_or(std::vector<ifclib::Entity>{}))
    for (const ifclib::Entity& part : ifclib::entityListAttribute(rel, "RelatedObjects"))
      parts.push_back(part);
  return parts;
}

// The meshes of the element's parts, and of their parts, merged; nothing when none is drawn.
std::optional<MeshStats> partsStats(const ifclib::Entity& product, const std::map<std::int32_t, MeshStats>& meshes,
                                    std::size_t& count, int depth = 0) {
  std::optional<MeshStats> out;
  if (depth > 8)
    return out;
  for (const ifclib::Entity& part : partsOf(product)) {
    std::optional<MeshStats> s;
    if (const auto it = meshes.find(part.id()); it != meshes.end()) {
      s = it->second;
      ++count;
    } else {
      s = partsStats(part, meshes, count, depth + 1);
    }
    if (!s)
      continue;
    if (!out) {
      out = s;
      continue;
    }
    out->volume += s->volume;
    out->triangles += s->triangles;
    out->openEdges += s->openEdges;
    for (int c = 0; c < 3; ++c) {
      out->min[c] = std::min(out->min[c], s->min[c]);
      out->max[c] = std::max(out->max[c], s->max[c]);
    }
  }
  return out;
}

// The summed volume of the parts of the element (not a spatial structure element) the product is
// a part of; 0 when it is none.
double wholeVolume(const ifclib::Entity& product, const std::map<std::int32_t, MeshStats>& meshes) {
  for (const ifclib::Entity& rel : product.findInverse("Decomposes").value_or(std::vector<ifclib::Entity>{})) {
    const ifclib::Entity whole = ifclib::entityAttribute(rel, "RelatingObject");
    if (!whole.isA("IfcElement"))
      continue;
    std::size_t count = 0;
    if (const auto s = partsStats(whole, meshes, count))
      return s->volume;
  }
  return 0.0;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  return out + "\"";
}


int runFile(const std::string& path, bool onlyBeyond, bool listAll, const std::vector<std::string>& excluded,
            std::int32_t listEdgesOf) {
  const auto file = ifclib::File::open(path);
  if (!file->good()) {
    std::printf("file=%s status=%d\n", path.c_str(), static_cast<int>(file->status()));
    base::logIfcWarning(ifclib::describeOpenError(*file));
    return 1;
  }
  const Units units = projectUnits(*file);
  const std::map<std::int32_t, Quantities> quantities = readQuantities(*file, units, excluded);

  std::optional<ifc::IfcLoadHandoff> handoff = ifc::runIfcLoadPipeline(path, programLoadOptions(), nullptr, nullptr);
  if (!handoff) {
    std::printf("file=%s load=failed\n", path.c_str());
    return 1;
  }
  const std::map<std::int32_t, MeshStats> meshes = meshStats(*handoff, listEdgesOf);

  std::size_t compared = 0, within1 = 0, within5 = 0, beyond = 0, open = 0, notDrawn = 0;
  for (const auto& [id, q] : quantities) {
    const ifclib::Entity product = file->find(id);
    if (!product || !product.isA("IfcProduct") || product.isA("IfcOpeningElement"))
      continue;
    const auto reference = firstOf(q, {"NetVolume", "Net Volume", "Netto-Volumen", "Volume", "Volumen", "GrossVolume",
                                       "Gross Volume", "Brutto-Volumen"});
    if (!reference)
      continue;
    const auto net = firstOf(q, {"NetVolume", "Net Volume", "Netto-Volumen"});
    const auto gross = firstOf(q, {"GrossVolume", "Gross Volume", "Brutto-Volumen"});
    std::string line = "id=" + std::to_string(id) + " type=" + std::string(product.typeName());
    // An element drawn as its parts (an IfcWall aggregating IfcBuildingElementParts): the sum of
    // the parts' meshes.
    std::optional<MeshStats> fromParts;
    std::size_t partCount = 0;
    if (!meshes.count(id) && product.isA("IfcElement"))
      fromParts = partsStats(product, meshes, partCount);
    const auto mesh = meshes.find(id);
    std::string verdict;
    if (mesh == meshes.end() && !fromParts) {
      ++notDrawn;
      verdict = "not_drawn";
      line += " verdict=not_drawn ref_m3=" + number(reference->second, 6) + " ref=" + quoted(reference->first);
    } else {
      ++compared;
      const MeshStats& m = fromParts ? *fromParts : mesh->second;
      const double ours = m.volume;
      const double ref = reference->second;
      const double diff = std::fabs(ours - ref);
      auto within = [&](double target, double fraction) {
        return std::fabs(ours - target) <= std::max(fraction * std::fabs(target), 1e-6);
      };
      // A part that carries the quantities of its whole (Revit writes the slab's on each part).
      const double whole = wholeVolume(product, meshes);
      if (within(ref, 0.01)) {
        verdict = "ok1";
        ++within1;
      } else if (within(ref, 0.05)) {
        verdict = "ok5";
        ++within5;
      } else {
        ++beyond;
        if (gross && within(gross->second, 0.01))
          verdict = "gross";
        else if (whole > 0.0 && std::fabs(whole - ref) <= std::max(0.01 * std::fabs(ref), 1e-6))
          verdict = "whole";
        else if (m.openEdges)
          verdict = "open";
        else
          verdict = "beyond";
        if (m.openEdges)
          ++open;
      }
      line += " verdict=" + verdict + " ours_m3=" + number(ours, 6) + " ref_m3=" + number(ref, 6) +
              " ref=" + quoted(reference->first) + " diff_pct=" +
              (ref != 0.0 ? number(100.0 * (ours - ref) / std::fabs(ref), 2) : std::string(diff > 0 ? "inf" : "0")) +
              " net_m3=" + (net ? number(net->second, 6) : "-") + " gross_m3=" + (gross ? number(gross->second, 6) : "-") +
              " closed=" + (m.openEdges ? "0" : "1") + " open_edges=" + std::to_string(m.openEdges) +
              " triangles=" + std::to_string(m.triangles) + " size_m=" + number(m.max[0] - m.min[0], 3) + "," +
              number(m.max[1] - m.min[1], 3) + "," + number(m.max[2] - m.min[2], 3);
      if (fromParts)
        line += " parts=" + std::to_string(partCount);
      if (whole > 0.0)
        line += " whole_m3=" + number(whole, 6);
    }
    line += " name=" + quoted(ifclib::textAttribute(product, "Name"));
    if (!onlyBeyond || (verdict != "ok1" && verdict != "ok5"))
      std::printf("%s\n", line.c_str());
  }
  // Any drawn product, quantities or not: a closed mesh enclosing a negative volume is turned
  // inside out (its faces wound the wrong way: lit and culled from the wrong side).
  std::size_t inverted = 0, openMeshes = 0;
  for (const auto& [id, m] : meshes) {
    const ifclib::Entity product = file->find(id);
    const std::string typeName = product ? std::string(product.typeName()) : "?";
    if (m.openEdges) {
      ++openMeshes;
      std::printf("open id=%d type=%s open_edges=%zu triangles=%zu name=%s\n", id, typeName.c_str(), m.openEdges,
                  m.triangles, quoted(product ? ifclib::textAttribute(product, "Name") : std::string()).c_str());
      continue;
    }
    if (m.volume >= -1e-9)
      continue;
    ++inverted;
    std::printf("inverted id=%d type=%s ours_m3=%s triangles=%zu name=%s\n", id, typeName.c_str(),
                number(m.volume, 6).c_str(), m.triangles,
                quoted(product ? ifclib::textAttribute(product, "Name") : std::string()).c_str());
  }

  if (listAll)
    for (const auto& [id, m] : meshes) {
      const ifclib::Entity product = file->find(id);
      std::printf("product id=%d type=%s ours_m3=%s closed=%d open_edges=%zu triangles=%zu name=%s\n", id,
                  product ? std::string(product.typeName()).c_str() : "?", number(m.volume, 6).c_str(),
                  m.openEdges ? 0 : 1, m.openEdges, m.triangles,
                  quoted(product ? ifclib::textAttribute(product, "Name") : std::string()).c_str());
    }

  // Extents against the authoring tool's own bounding boxes: a wrong placement, mapping or
  // direction moves or turns a product without changing its volume.
  std::size_t boxes = 0, boxesBeyond = 0;
  for (const auto& [id, m] : meshes) {
    const ifclib::Entity product = file->find(id);
    const auto box = product ? fileBox(product, units.length) : std::nullopt;
    if (!box)
      continue;
    ++boxes;
    double deviation = 0.0;
    for (int c = 0; c < 3; ++c)
      deviation = std::max({deviation, std::fabs(m.min[c] - (*box)[c]), std::fabs(m.max[c] - (*box)[3 + c])});
    const bool isBeyond = deviation > kBoxTolerance;
    boxesBeyond += isBeyond;
    if (!onlyBeyond || isBeyond) {
      std::string line = "box id=" + std::to_string(id) + " type=" + std::string(product.typeName()) +
                         " verdict=" + (isBeyond ? "beyond" : "ok") + " deviation_m=" + number(deviation, 4) + " ours=";
      for (int c = 0; c < 6; ++c) {
        if (c)
          line += ',';
        line += number(c < 3 ? m.min[c] : m.max[c - 3], 3);
      }
      line += " file=";
      for (int c = 0; c < 6; ++c) {
        if (c)
          line += ',';
        line += number((*box)[c], 3);
      }
      line += " name=" + quoted(ifclib::textAttribute(product, "Name"));
      std::printf("%s\n", line.c_str());
    }
  }
  std::printf("file=%s compared=%zu within_1pct=%zu within_5pct=%zu beyond=%zu open=%zu not_drawn=%zu "
              "boxes=%zu boxes_beyond=%zu drawn=%zu open_meshes=%zu inverted=%zu length_unit_m=%s volume_unit_m3=%s\n",
              path.c_str(), compared, within1, within5, beyond, open, notDrawn, boxes, boxesBeyond, meshes.size(),
              openMeshes, inverted,
              base::formatGeneral(units.length, 6).c_str(),
              units.volume > 0.0 ? base::formatGeneral(units.volume, 6).c_str() : "length^3");
  std::fflush(stdout);
  return 0;
}

int usage() {
  std::fputs("usage: ifc-volume-check [--beyond] [--all] [--exclude-writer TEXT] [--edges ID] FILE...\n", stderr);
  return 2;
}

int run(int argc, char** argv) {
  bool onlyBeyond = false;
  bool listAll = false;
  std::vector<std::string> excluded;
  std::vector<std::string> files;
  std::int32_t listEdgesOf = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--beyond")
      onlyBeyond = true;
    else if (arg == "--all")
      listAll = true;
    else if (arg == "--exclude-writer" && i + 1 < argc)
      excluded.push_back(argv[++i]);
    else if (arg == "--edges" && i + 1 < argc) {
      const auto id = base::parseInt32(argv[++i]);
      if (!id)
        return usage();
      listEdgesOf = *id;
    }
    else if (!arg.empty() && arg[0] == '-')
      return usage();
    else
      files.push_back(arg);
  }
  if (files.empty())
    return usage();
  base::ScopedIfcLogSink sink([](base::IfcLogLevel, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
  int status = 0;
  for (const std::string& path : files)
    status = std::max(status, runFile(path, onlyBeyond, listAll, excluded, listEdgesOf));
  return status;
}

} // namespace

int main(int argc, char** argv) {
  platform::keepFreedHeapForReuse();
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 4;
  }
}
