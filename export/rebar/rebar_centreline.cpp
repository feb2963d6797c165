#include "export/rebar/rebar_centreline.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string_view>

#include "base/numtext.h"
#include "ifc/reading/ifc_file_access.h"
#include "ifc/common/ifc_log.h"
#include "ifc/reading/product_properties_reader.h"
#include "ifclib/model/file.h"
#include "ifclib/model/value.h"

namespace exports {
namespace {

constexpr double kJointTolerance = 1e-9;
constexpr double kShortAxis = 1e-12;

bool isClass(const ifclib::Entity& entity, std::string_view className) {
  return entity && entity.typeName() == className;
}

ifclib::Entity entityOf(const ifclib::Value& value) {
  return value.isEntity() ? value.asEntity() : ifclib::Entity();
}

// The attribute as a real; nothing when it is unset, not a number or cannot be read.
bool readRealAttribute(const ifclib::Entity& entity, const char* name, double& value) {
  try {
    value = entity.get(name).asReal();
    return true;
  } catch (...) {
    value = 0.0;
    return false;
  }
}

std::string realText(double value) { return base::formatGeneral(value, 17); }

// The value text of one single-value property: numbers in full precision, everything else as the
// loading side shows it.
std::string singleValueText(const ifclib::Entity& property) {
  std::string text = ifc::propertyValueText(property);
  try {
    const ifclib::Value nominal = property.get("NominalValue");
    if (nominal.isTyped()) {
      const ifclib::Value wrapped = nominal.wrapped();
      if (wrapped.kind() == ifclib::ValueKind::Real) return realText(wrapped.asReal());
      if (wrapped.kind() == ifclib::ValueKind::Integer) return base::formatInt(wrapped.asInt());
    } else if (nominal.isEntity()) {
      const ifclib::Entity valueEntity = nominal.asEntity();
      const std::string_view type = valueEntity ? valueEntity.typeName() : std::string_view();
      if (valueEntity && type != "IfcText" && type != "IfcLabel" && type != "IfcIdentifier" && type != "IfcBoolean") {
        try {
          return realText(valueEntity.get("WrappedValue").asReal());
        } catch (const std::exception&) {
        }
      }
    }
  } catch (const std::exception&) {
  }
  return text;
}

void readPropertySet(const ifclib::Entity& definition, PropertySet& set) {
  try {
    for (const ifclib::Value member : definition.get("HasProperties").asList()) {
      const ifclib::Entity property = entityOf(member);
      if (!isClass(property, "IfcPropertySingleValue")) continue;
      std::string name = ifc::attributeAsString(property, "Name");
      std::string value = singleValueText(property);
      if (!name.empty()) set.items.emplace_back(std::move(name), std::move(value));
    }
  } catch (const std::exception&) {
    // The pairs gathered so far stay.
  }
}

} // namespace

std::vector<PropertySet> readRebarPropertySets(const ifclib::Entity& bar) {
  std::vector<PropertySet> sets;
  std::vector<ifclib::Entity> relationships;
  try {
    relationships = bar.inverse("IsDefinedBy");
  } catch (const std::exception&) {
    return sets;
  }
  for (const ifclib::Entity& relationship : relationships) {
    if (!isClass(relationship, "IfcRelDefinesByProperties")) continue;
    ifclib::Entity definition;
    try {
      definition = entityOf(relationship.get("RelatingPropertyDefinition"));
    } catch (const std::exception&) {
      continue;
    }
    if (!isClass(definition, "IfcPropertySet")) continue;
    PropertySet set;
    set.name = ifc::attributeAsString(definition, "Name");
    readPropertySet(definition, set);
    sets.push_back(std::move(set));
  }
  return sets;
}

std::vector<ifclib::Entity> findSweptDiskSolids(const ifclib::Entity& bar) {
  std::vector<ifclib::Entity> solids;
  ifclib::Entity shape;
  try {
    shape = entityOf(bar.get("Representation"));
  } catch (const std::exception&) {
    return solids;
  }
  if (!isClass(shape, "IfcProductDefinitionShape")) return solids;
  std::vector<ifclib::Entity> representations;
  try {
    for (const ifclib::Value member : shape.get("Representations").asList())
      representations.push_back(entityOf(member));
  } catch (const std::exception&) {
    representations.clear();
  }
  for (const ifclib::Entity& representation : representations) {
    if (!isClass(representation, "IfcShapeRepresentation")) continue;
    std::vector<ifclib::Entity> items;
    try {
      for (const ifclib::Value member : representation.get("Items").asList()) items.push_back(entityOf(member));
    } catch (const std::exception&) {
      continue;
    }
    for (const ifclib::Entity& item : items)
      if (isClass(item, "IfcSweptDiskSolid")) solids.push_back(item);
  }
  return solids;
}

bool readDirectrixPolylines(const ifclib::Entity& solid, std::vector<std::vector<Point>>& segments) {
  if (!isClass(solid, "IfcSweptDiskSolid")) return false;
  ifclib::Entity directrix;
  std::vector<ifclib::Entity> members;
  try {
    directrix = entityOf(solid.get("Directrix"));
    if (!isClass(directrix, "IfcCompositeCurve")) return false;
    const ifclib::Value value = directrix.get("Segments");
    if (!value.isList()) return false;
    for (const ifclib::Value member : value.asList()) members.push_back(entityOf(member));
  } catch (const std::exception&) {
    return false;
  }
  bool appended = false;
  for (const ifclib::Entity& member : members) {
    if (!isClass(member, "IfcCompositeCurveSegment")) continue;
    ifclib::Entity parent;
    bool sameSense = true;
    try {
      parent = entityOf(member.get("ParentCurve"));
    } catch (const std::exception&) {
      continue;
    }
    try {
      sameSense = member.get("SameSense").asBool();
    } catch (const std::exception&) {
      // An unreadable sense flag keeps the stored order.
    }
    std::vector<Point> points;
    if (!readPolylinePoints(parent, points)) continue;
    // A segment against the curve's sense is traversed from its last point, so that consecutive
    // segments meet end to start and the joined centreline runs one way.
    if (!sameSense) std::reverse(points.begin(), points.end());
    segments.push_back(std::move(points));
    appended = true;
  }
  return appended;
}

bool readPolylinePoints(const ifclib::Entity& curve, std::vector<Point>& points) {
  if (!isClass(curve, "IfcPolyline")) return false;
  try {
    const ifclib::Value value = curve.get("Points");
    if (!value.isList()) return false;
    for (const ifclib::Value member : value.asList()) points.push_back(readCartesianPoint(entityOf(member)));
  } catch (const std::exception&) {
    return false;
  }
  return points.size() >= 2;
}

Point readCartesianPoint(const ifclib::Entity& point) {
  if (!isClass(point, "IfcCartesianPoint")) return {};
  try {
    const std::vector<double> c = point.get("Coordinates").asRealList();
    return {c.size() > 0 ? c[0] : 0.0, c.size() > 1 ? c[1] : 0.0, c.size() > 2 ? c[2] : 0.0};
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<Point> joinPolylineSegments(const std::vector<std::vector<Point>>& segments) {
  std::vector<Point> joined;
  for (const std::vector<Point>& segment : segments) {
    if (segment.empty()) continue;
    std::size_t first = 0;
    if (!joined.empty()) {
      const Point& last = joined.back();
      const Point& start = segment.front();
      if (std::fabs(start.x - last.x) < kJointTolerance && std::fabs(start.y - last.y) < kJointTolerance &&
          std::fabs(start.z - last.z) < kJointTolerance)
        first = 1;
    }
    joined.insert(joined.end(), segment.begin() + static_cast<std::ptrdiff_t>(first), segment.end());
  }
  return joined;
}

void transformPoints(std::vector<Point>& points, const Matrix4& placement) {
  for (Point& p : points) p = transformPoint(placement, p);
}

std::vector<Point> perpendicularOffsets(const Point& a, const Point& b, const std::vector<Point>& points) {
  const Point d{b.x - a.x, b.y - a.y, b.z - a.z};
  const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  std::vector<Point> offsets;
  offsets.reserve(points.size());
  for (const Point& p : points) {
    const Point v{p.x - a.x, p.y - a.y, p.z - a.z};
    if (length < kShortAxis) {
      offsets.push_back(v);
      continue;
    }
    const Point u{d.x / length, d.y / length, d.z / length};
    const double along = v.x * u.x + v.y * u.y + v.z * u.z;
    offsets.push_back({v.x - u.x * along, v.y - u.y * along, v.z - u.z * along});
  }
  return offsets;
}

std::string formatTrimmedReal(double value) {
  std::string text = base::formatFixed(value, 6);
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

RebarExtraction RebarCentrelineExtract(const std::string& source, const std::vector<std::int32_t>& ids) {
  RebarExtraction result;
  if (ids.empty()) return result;
  std::unique_ptr<ifclib::File> file = ifclib::File::open(source);
  if (!file->good()) {
    ifc::logIfcWarning("RebarCentrelineExtract: source not good: " + source);
    return result;
  }

  for (const std::int32_t id : ids) {
    RebarCentreline bar;
    bar.expressId = id;
    const auto fail = [&](std::string error) {
      bar.error = std::move(error);
      result.bars.push_back(std::move(bar));
      ++result.failed;
    };

    const ifclib::Entity entity = file->find(id);
    if (!entity) {
      fail("express id not found");
      continue;
    }
    if (entity.typeName() != "IfcReinforcingBar") {
      fail("not an IfcReinforcingBar (type: " + std::string(entity.typeName()) + ")");
      continue;
    }
    bar.globalId = ifc::attributeAsString(entity, "GlobalId");
    bar.name = ifc::attributeAsString(entity, "Name");
    bar.objectType = ifc::attributeAsString(entity, "ObjectType");
    if (readRealAttribute(entity, "NominalDiameter", bar.nominalDiameter))
      bar.nominalDiameterText = formatTrimmedReal(bar.nominalDiameter);
    if (readRealAttribute(entity, "BarLength", bar.barLength)) bar.barLengthText = formatTrimmedReal(bar.barLength);
    bar.propertySets = readRebarPropertySets(entity);

    const std::vector<ifclib::Entity> solids = findSweptDiskSolids(entity);
    if (solids.empty()) {
      fail("no IfcSweptDiskSolid representation found");
      continue;
    }
    std::vector<std::vector<Point>> segments;
    if (!readDirectrixPolylines(solids.front(), segments)) {
      fail("failed to read SweptDiskSolid directrix");
      continue;
    }
    bar.centreline = joinPolylineSegments(segments);

    std::vector<Point> startPoints;
    std::vector<Point> extraPoints;
    for (std::size_t i = 1; i < solids.size(); ++i) {
      std::vector<std::vector<Point>> further;
      if (!readDirectrixPolylines(solids[i], further)) continue;
      startPoints.push_back(further.front().front());
      const std::vector<Point> joined = joinPolylineSegments(further);
      extraPoints.insert(extraPoints.end(), joined.begin(), joined.end());
    }

    const ResolvedPlacement placement = resolveObjectPlacement(entity);
    if (!placement.ok) {
      fail("failed to resolve object placement");
      continue;
    }
    transformPoints(bar.centreline, placement.matrix);
    bar.allPoints = bar.centreline;
    transformPoints(extraPoints, placement.matrix);
    bar.allPoints.insert(bar.allPoints.end(), extraPoints.begin(), extraPoints.end());
    if (!startPoints.empty()) {
      transformPoints(startPoints, placement.matrix);
      bar.offsets = perpendicularOffsets(bar.centreline.front(), bar.centreline.back(), startPoints);
    }
    bar.valid = true;
    result.bars.push_back(std::move(bar));
    ++result.extracted;
  }
  return result;
}

} // namespace exports
