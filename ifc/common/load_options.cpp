/*
 * Turns environment text into the numbers, modes and type filter that steer a load, and applies
 * that filter to a product listing. The number readers share one path: fetch the text, parse it
 * whole, then return the number or log a warning and fall back. readLoadOptions gathers the caps
 * and the filter and keeps a pointer to the environment, which environmentOf later turns back into
 * a reference. applyTypeFilter works from those finished options and reads no variable itself.
 */
#include "ifc/common/load_options.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/ifc_log.h"
#include "base/numtext.h"
#include "ifc/common/internal/env_text.h"

namespace ifc {
namespace {

// The stated size must follow the list: a name too many does not compile, but one too few leaves
// an empty view that would enter the filter as an empty type name.
constexpr std::array<std::string_view, 26> kStructuralTypes = {
    "IfcWall",          "IfcWallStandardCase",    "IfcSlab",
    "IfcSlabStandardCase", "IfcSlabElementedCase", "IfcColumn",
    "IfcColumnStandardCase", "IfcBeam",           "IfcBeamStandardCase",
    "IfcFooting",       "IfcPile",                "IfcMember",
    "IfcMemberStandardCase", "IfcPlate",          "IfcPlateStandardCase",
    "IfcOpeningElement", "IfcBuildingElementProxy", "IfcElementAssembly",
    "IfcBuildingElementPart", "IfcDiscreteAccessory", "IfcMechanicalFastener",
    "IfcReinforcingBar", "IfcReinforcingMesh",    "IfcTendon",
    "IfcTendonAnchor",  "IfcTendonConduit",
};

constexpr std::array<std::string_view, 10> kExtendedTypes = {
    "IfcDoor",   "IfcDoorStandardCase", "IfcWindow", "IfcWindowStandardCase", "IfcStair",
    "IfcStairFlight", "IfcRailing",     "IfcRamp",   "IfcRampFlight",         "IfcRoof",
};

void warnInvalid(const char* name, const std::string& value) {
  base::logIfcWarning("Ignoring invalid " + std::string(name) + "=" + envtext::quoted(value));
}

} // namespace

int readBoundedIntEnv(const char* name, int defaultValue, int minimum, int maximum,
                      const base::IEnvironment& environment) {
  const auto text = envtext::readNonEmpty(environment, name);
  if (!text) return defaultValue;
  bool saturated = false;
  const auto number = envtext::parseWholeStrtol32(*text, &saturated);
  if (!number) {
    warnInvalid(name, *text);
    return defaultValue;
  }
  // Outside the range the default is used, not the nearer bound: 200 workers against 1..128 gives
  // 16, not 128.
  if (*number >= minimum && *number <= maximum) return *number;
  // A number beyond 32 bits is named as written, not as the limit it was clamped to.
  base::logIfcWarning(std::string(name) + " value " +
                (saturated ? std::string(envtext::withoutLeadingSpace(*text)) : base::formatInt(*number)) +
                " out of range [" + base::formatInt(minimum) + "," + base::formatInt(maximum) + "]; using " +
                base::formatInt(defaultValue));
  return defaultValue;
}

std::uint64_t readUnsignedEnv(const char* name, const base::IEnvironment& environment) {
  const auto text = envtext::readNonEmpty(environment, name);
  if (!text) return 0;
  const auto number = envtext::parseWholeUnsigned64(*text);
  if (!number) {
    warnInvalid(name, *text);
    return 0;
  }
  // A written 0 looks the same to the caller as an unset or rejected variable.
  return *number;
}

int readWorkerCount(const base::IEnvironment& environment) {
  return readBoundedIntEnv("STELVANE2_IFC_WORKERS", 16, 1, 128, environment);
}

IteratorMode readIteratorMode(const base::IEnvironment& environment) {
  const auto text = envtext::readNonEmpty(environment, "STELVANE2_IFC_ITERATOR_MODE");
  // The match is exact, so "Outer" or "outer " with a trailing space ends in the warning below.
  if (!text || *text == "internal") return IteratorMode::Internal;
  if (*text == "outer") return IteratorMode::Outer;
  base::logIfcWarning("Ignoring invalid STELVANE2_IFC_ITERATOR_MODE=" + envtext::quoted(*text) +
                "; expected \"outer\" or \"internal\"");
  return IteratorMode::Internal;
}

TypeFilter makeStructuralTypeFilter() {
  TypeFilter filter;
  filter.types.reserve(kStructuralTypes.size());
  for (std::string_view type : kStructuralTypes) filter.types.emplace(type);
  // Hiding a type does not load it: applyTypeFilter looks only at types, so the opening type must
  // stay in kStructuralTypes as well.
  filter.hiddenTypes.emplace("IfcOpeningElement");
  return filter;
}

TypeFilter makeExtendedStructuralTypeFilter() {
  TypeFilter filter = makeStructuralTypeFilter();
  for (std::string_view type : kExtendedTypes) filter.types.emplace(type);
  return filter;
}

const base::IEnvironment& environmentOf(const LoadOptions& options) {
  return options.process.environment ? *options.process.environment : base::emptyEnvironment();
}

LoadOptions readLoadOptions(const base::IEnvironment& environment) {
  LoadOptions options;
  options.maxProducts = readUnsignedEnv("STELVANE2_IFC_MAX_PRODUCTS", environment);
  options.maxTriangles = readUnsignedEnv("STELVANE2_IFC_MAX_TRIANGLES", environment);
  options.warnGpuMib = readUnsignedEnv("STELVANE2_IFC_WARN_GPU_MIB", environment);
  // Set before the variable is looked at, so that both the early return and the invalid branch
  // leave the structural filter in place.
  options.typeFilter = makeStructuralTypeFilter();
  options.process.environment = &environment;

  const auto text = envtext::readNonEmpty(environment, "STELVANE2_IFC_TYPE_FILTER");
  if (!text) return options;
  if (*text == "all") {
    // This also empties hiddenTypes, so openings are no longer marked to start hidden.
    options.typeFilter = TypeFilter{true, {}, {}};
    base::logIfcInfo("IFC type filter: load-all (STELVANE2_IFC_TYPE_FILTER=all)");
  } else if (*text == "extended") {
    options.typeFilter = makeExtendedStructuralTypeFilter();
    base::logIfcInfo("IFC type filter: extended-structural (STELVANE2_IFC_TYPE_FILTER=extended)");
  } else {
    base::logIfcWarning("Ignoring invalid STELVANE2_IFC_TYPE_FILTER=" + envtext::quoted(*text) +
                  "; expected \"all\", \"extended\", or unset. Falling back to structural.");
  }
  return options;
}

void applyTypeFilter(std::vector<ListedProduct>& products, const LoadOptions& options) {
  const TypeFilter& filter = options.typeFilter;
  // Needed for more than speed: a load-all filter has an empty types set, and the test below would
  // drop every product.
  if (filter.loadAll) return;
  const auto dropped = std::remove_if(products.begin(), products.end(), [&](const ListedProduct& p) {
    return filter.types.find(p.ifcType) == filter.types.end();
  });
  // remove_if only moves the kept products to the front; this cuts off the leftover tail.
  products.erase(dropped, products.end());
}

} // namespace ifc
