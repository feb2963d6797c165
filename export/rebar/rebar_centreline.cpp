/*
 * Extracts reinforcing bars from an IFC file by express id: identity, sizes, property sets and the
 * centreline as points. For a bar, the swept disk solids are collected, their directrix segments
 * read as polylines and joined, and the points moved by the object placement. The first solid
 * supplies the centreline; further solids count as parallel copies of which only points and
 * sideways offsets are kept. Geometry stays in the bar's local system until the placement is
 * resolved, and then all point lists get the same matrix. A bar that fails is recorded with its
 * error and does not stop the others.
 */
#include "export/rebar/rebar_centreline.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

#include "base/ifc_log.h"
#include "base/numtext.h"
#include "ifclib/model/attributes.h"
#include "ifclib/model/file.h"
#include "ifclib/model/property_text.h"
#include "ifclib/model/value.h"

namespace exports {
namespace {

// Largest gap per coordinate, in model units, at which two segment ends count as the same point.
constexpr double kJointTolerance = 1e-9;
// Below this length the line from start to end has no usable direction, and dividing by it would
// give huge or non-finite numbers.
constexpr double kShortAxis = 1e-12;

using ifclib::isExactly;

// Lets any list member be handed to an entity reader: what is not a reference becomes a
// default-constructed Entity.
ifclib::Entity entityOf(const ifclib::Value& value) {
  return value.isEntity() ? value.asEntity() : ifclib::Entity();
}

// The attribute as a real; nothing (and 0) when it is unset, not a number or not in the schema.
[[nodiscard]] bool readRealAttribute(const ifclib::Entity& entity, const char* name, double& value) {
  const std::optional<double> read = ifclib::realAttribute(entity, name);
  value = read.value_or(0.0);
  return read.has_value();
}

// 17 significant digits are enough to tell any two doubles apart, so the text can be read back to
// the same value.
std::string realText(double value) { return base::formatGeneral(value, 17); }

// The value text of one single-value property: numbers in full precision, everything else as the
// loading side shows it.
std::string singleValueText(const ifclib::Entity& property) {
  // This text is the fallback; the branches below replace it only when the value turns out to be a
  // number.
  std::string text = ifclib::propertyValueText(property);
  const ifclib::Value nominal = property.findAttribute("NominalValue").value_or(ifclib::Value());
  if (nominal.isTyped()) {
    const ifclib::Value wrapped = nominal.wrapped();
    if (wrapped.kind() == ifclib::ValueKind::Real) return realText(wrapped.asReal());
    if (wrapped.kind() == ifclib::ValueKind::Integer) return base::formatInt(wrapped.asInt());
  } else if (nominal.isEntity()) {
    const ifclib::Entity valueEntity = nominal.asEntity();
    const std::string_view type = valueEntity ? valueEntity.typeName() : std::string_view();
    // Values of these types keep the fallback text; for any other type a numeric WrappedValue is
    // written in full precision.
    if (valueEntity && type != "IfcText" && type != "IfcLabel" && type != "IfcIdentifier" && type != "IfcBoolean") {
      if (const std::optional<double> number = ifclib::realAttribute(valueEntity, "WrappedValue"))
        return realText(*number);
    }
  }
  return text;
}

void readPropertySet(const ifclib::Entity& definition, PropertySet& set) {
  for (const ifclib::Entity& property : ifclib::entityListAttribute(definition, "HasProperties")) {
    if (!isExactly(property, "IfcPropertySingleValue")) continue;
    std::string name = ifclib::textAttribute(property, "Name");
    std::string value = singleValueText(property);
    // Properties without a name are dropped, while an empty value is kept. Repeated names stay as
    // separate items in file order.
    if (!name.empty()) set.items.emplace_back(std::move(name), std::move(value));
  }
}

} // namespace

// Gives one entry per IfcRelDefinesByProperties that leads to an IfcPropertySet, in the order of
// the inverse attribute; other definitions are passed over. A set without usable properties still
// gets its entry.
std::vector<PropertySet> readRebarPropertySets(const ifclib::Entity& bar) {
  std::vector<PropertySet> sets;
  const std::optional<std::vector<ifclib::Entity>> relationships = bar.findInverse("IsDefinedBy");
  if (!relationships) return sets;
  for (const ifclib::Entity& relationship : *relationships) {
    if (!isExactly(relationship, "IfcRelDefinesByProperties")) continue;
    const ifclib::Entity definition = ifclib::entityAttribute(relationship, "RelatingPropertyDefinition");
    if (!isExactly(definition, "IfcPropertySet")) continue;
    PropertySet set;
    set.name = ifclib::textAttribute(definition, "Name");
    readPropertySet(definition, set);
    sets.push_back(std::move(set));
  }
  return sets;
}

// Gathers the solids of all shape representations in file order. The order carries meaning:
// RebarCentrelineExtract takes the first solid as the centreline and measures the others against
// it.
std::vector<ifclib::Entity> findSweptDiskSolids(const ifclib::Entity& bar) {
  std::vector<ifclib::Entity> solids;
  const ifclib::Entity shape = ifclib::entityAttribute(bar, "Representation");
  if (!isExactly(shape, "IfcProductDefinitionShape")) return solids;
  for (const ifclib::Entity& representation : ifclib::entityListAttribute(shape, "Representations")) {
    if (!isExactly(representation, "IfcShapeRepresentation")) continue;
    for (const ifclib::Entity& item : ifclib::entityListAttribute(representation, "Items"))
      if (isExactly(item, "IfcSweptDiskSolid")) solids.push_back(item);
  }
  return solids;
}

// True means that at least one segment was appended and that each appended one has two or more
// points. RebarCentrelineExtract relies on this when it takes `front()` without a test.
bool readDirectrixPolylines(const ifclib::Entity& solid, std::vector<std::vector<base::Point>>& segments) {
  if (!isExactly(solid, "IfcSweptDiskSolid")) return false;
  const ifclib::Entity directrix = ifclib::entityAttribute(solid, "Directrix");
  if (!isExactly(directrix, "IfcCompositeCurve")) return false;
  const ifclib::Value value = ifclib::attributeValue(directrix, "Segments");
  if (!value.isList()) return false;
  bool appended = false;
  for (const ifclib::Entity& member : ifclib::entityMembers(value)) {
    if (!isExactly(member, "IfcCompositeCurveSegment")) continue;
    const ifclib::Entity parent = ifclib::entityAttribute(member, "ParentCurve");
    // An unreadable sense flag keeps the stored order.
    const bool sameSense = ifclib::boolAttribute(member, "SameSense").value_or(true);
    // A fresh vector per segment keeps the points of a failed read out of `segments`.
    std::vector<base::Point> points;
    if (!readPolylinePoints(parent, points)) continue;
    // A segment against the curve's sense is traversed from its last point, so that consecutive
    // segments meet end to start and the joined centreline runs one way.
    if (!sameSense) std::reverse(points.begin(), points.end());
    segments.push_back(std::move(points));
    appended = true;
  }
  return appended;
}

// Appends to `points`, and what was appended stays there even when the result is false. Callers
// should pass an empty vector and use it only on true.
bool readPolylinePoints(const ifclib::Entity& curve, std::vector<base::Point>& points) {
  if (!isExactly(curve, "IfcPolyline")) return false;
  const ifclib::Value value = ifclib::attributeValue(curve, "Points");
  if (!value.isList()) return false;
  for (const ifclib::Value member : value.asList()) points.push_back(readCartesianPoint(entityOf(member)));
  return points.size() >= 2;
}

base::Point readCartesianPoint(const ifclib::Entity& point) {
  if (!isExactly(point, "IfcCartesianPoint")) return {};
  const ifclib::Value coordinates = ifclib::attributeValue(point, "Coordinates");
  if (!coordinates.isList()) return {};
  std::vector<double> c;
  for (const ifclib::Value member : coordinates.asList()) {
    // A coordinate that is no number leaves the whole point unread.
    if (!ifclib::isNumber(member)) return {};
    c.push_back(member.asReal());
  }
  // Missing coordinates count as zero, so (5, 7) gives (5, 7, 0).
  return {c.size() > 0 ? c[0] : 0.0, c.size() > 1 ? c[1] : 0.0, c.size() > 2 ? c[2] : 0.0};
}

// Concatenates the segments, leaving out a start point that repeats the previous end:
// (0,0,0)-(1,0,0) followed by (1,0,0)-(1,2,0) gives three points, not four. When the ends lie
// apart, both points stay.
std::vector<base::Point> joinPolylineSegments(const std::vector<std::vector<base::Point>>& segments) {
  std::vector<base::Point> joined;
  for (const std::vector<base::Point>& segment : segments) {
    if (segment.empty()) continue;
    std::size_t first = 0;
    if (!joined.empty()) {
      const base::Point& last = joined.back();
      const base::Point& start = segment.front();
      if (std::fabs(start.x - last.x) < kJointTolerance && std::fabs(start.y - last.y) < kJointTolerance &&
          std::fabs(start.z - last.z) < kJointTolerance)
        first = 1;
    }
    joined.insert(joined.end(), segment.begin() + static_cast<std::ptrdiff_t>(first), segment.end());
  }
  return joined;
}

void transformPoints(std::vector<base::Point>& points, const Matrix4& placement) {
  for (base::Point& p : points) p = transformPoint(placement, p);
}

// Gives, for each point in order, its vector from the line through `a` and `b`, found by removing
// the part of p - a that runs along the line. With a = (0,0,0), b = (10,0,0) and p = (3,4,0),
// `along` is 3 and the offset (0,4,0).
std::vector<base::Point> perpendicularOffsets(const base::Point& a, const base::Point& b, const std::vector<base::Point>& points) {
  const base::Point d{b.x - a.x, b.y - a.y, b.z - a.z};
  const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  std::vector<base::Point> offsets;
  offsets.reserve(points.size());
  for (const base::Point& p : points) {
    const base::Point v{p.x - a.x, p.y - a.y, p.z - a.z};
    // Start and end coincide, as in a closed bar, so there is no direction to remove and the whole
    // vector from `a` is the offset.
    if (length < kShortAxis) {
      offsets.push_back(v);
      continue;
    }
    const base::Point u{d.x / length, d.y / length, d.z / length};
    const double along = v.x * u.x + v.y * u.y + v.z * u.z;
    offsets.push_back({v.x - u.x * along, v.y - u.y * along, v.z - u.z * along});
  }
  return offsets;
}

// Writes up to six decimals without trailing zeros: 12.5 goes from "12.500000" to "12.5", and 12
// from "12.000000" over "12." to "12".
std::string formatTrimmedReal(double value) {
  std::string text = base::formatFixed(value, 6);
  // Without a decimal point the zeros are part of the number; stripping them would turn "100" into
  // "1".
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Adds one entry to `bars` per id, in the order of `ids`, repeated ids included, and raises either
// `failed` or `extracted` for it. A source that does not open is only logged: the result then has
// no bars and no failures.
RebarExtraction RebarCentrelineExtract(const std::string& source, const std::vector<std::int32_t>& ids) {
  RebarExtraction result;
  if (ids.empty()) return result;
  std::unique_ptr<ifclib::File> file = ifclib::File::open(source);
  if (!file->good()) {
    base::logIfcWarning("RebarCentrelineExtract: source not good: " + source);
    base::logIfcWarning(ifclib::describeOpenError(*file));
    return result;
  }

  for (const std::int32_t id : ids) {
    RebarCentreline bar;
    bar.expressId = id;
    // Moves `bar` into the result, so the caller must go on to the next id at once. Whatever was
    // read before the failure is kept in the entry.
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
    // Identity, sizes and property sets are read before the geometry, so a bar whose geometry
    // fails still carries them.
    bar.globalId = ifclib::textAttribute(entity, "GlobalId");
    bar.name = ifclib::textAttribute(entity, "Name");
    bar.objectType = ifclib::textAttribute(entity, "ObjectType");
    // The text is set only when the attribute was read, which tells an unset diameter from a
    // stored zero; both leave the number at 0.
    if (readRealAttribute(entity, "NominalDiameter", bar.nominalDiameter))
      bar.nominalDiameterText = formatTrimmedReal(bar.nominalDiameter);
    if (readRealAttribute(entity, "BarLength", bar.barLength)) bar.barLengthText = formatTrimmedReal(bar.barLength);
    bar.propertySets = readRebarPropertySets(entity);

    const std::vector<ifclib::Entity> solids = findSweptDiskSolids(entity);
    if (solids.empty()) {
      fail("no IfcSweptDiskSolid representation found");
      continue;
    }
    std::vector<std::vector<base::Point>> segments;
    // The first solid must be readable, since it is the centreline; an unreadable further solid is
    // merely skipped below.
    if (!readDirectrixPolylines(solids.front(), segments)) {
      fail("failed to read SweptDiskSolid directrix");
      continue;
    }
    bar.centreline = joinPolylineSegments(segments);

    std::vector<base::Point> startPoints;
    std::vector<base::Point> extraPoints;
    for (std::size_t i = 1; i < solids.size(); ++i) {
      std::vector<std::vector<base::Point>> further;
      if (!readDirectrixPolylines(solids[i], further)) continue;
      // The start of the first readable segment, after any reversal, stands for the whole solid
      // when the offsets are measured.
      startPoints.push_back(further.front().front());
      const std::vector<base::Point> joined = joinPolylineSegments(further);
      extraPoints.insert(extraPoints.end(), joined.begin(), joined.end());
    }

    const ResolvedPlacement placement = resolveObjectPlacement(entity);
    if (!placement.ok) {
      fail("failed to resolve object placement");
      continue;
    }
    transformPoints(bar.centreline, placement.matrix);
    // Copied after the transformation and before the further solids are added, so `allPoints`
    // begins with the placed centreline and no point is transformed twice.
    bar.allPoints = bar.centreline;
    transformPoints(extraPoints, placement.matrix);
    bar.allPoints.insert(bar.allPoints.end(), extraPoints.begin(), extraPoints.end());
    if (!startPoints.empty()) {
      transformPoints(startPoints, placement.matrix);
      // The start points need the placement first, because the centreline they are measured from
      // has already been moved. The first solid has no entry of its own: three readable solids
      // give two offsets.
      bar.offsets = perpendicularOffsets(bar.centreline.front(), bar.centreline.back(), startPoints);
    }
    bar.valid = true;
    result.bars.push_back(std::move(bar));
    ++result.extracted;
  }
  return result;
}

} // namespace exports
