/*
 * Converts a DXF drawing into an IFC building whose storeys come from the stage numbers of the
 * drawing's objects. One Conversion object carries a run through its steps: path checks, reading,
 * building CAD objects, authoring products storey by storey, and finally writing the output. A
 * step that fails hands its text to fail, which fills the shared result and tells the progress
 * callback. Exceptions leaving run are turned into the same kind of result by the entry point,
 * which uses the current stage text to say where memory ran out.
 */
#include "cad/cad_conversion.h"

#include <new>
#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/ifc_log.h"
#include "base/memory_exhausted.h"
#include "base/numtext.h"
#include "cad/internal/cad_authoring.h"
#include "cad/internal/cad_objects.h"
#include "cad/internal/dxf_reader.h"
#include "cad/internal/text_encoding.h"
#include "ifclib/author/hierarchy.h"
#include "ifclib/edit/step_writer.h"
#include "platform/replace_file.h"

namespace cad {
namespace {

// Gives the word for a kind in log messages. The switch has no default, so a compiler can warn
// about a kind added later; a value outside the enumerators falls through to "object".
const char* kindName(CadObjectKind kind) {
  switch (kind) {
    case CadObjectKind::Wall: return "wall";
    case CadObjectKind::Slab: return "slab";
    case CadObjectKind::Beam: return "beam";
    case CadObjectKind::Extrudeable: return "extrusion";
    case CadObjectKind::Composite: return "composite";
  }
  return "object";
}

namespace fs = std::filesystem;
using ifclib::author::Hierarchy;
using ifclib::edit::Document;
using ifclib::edit::Instance;
using ifclib::edit::Value;

// One storey per available name: run refuses a wider span of stages before it indexes the storey
// names.
constexpr std::size_t kMaxStoreys = kStoreyNameCount;
constexpr const char* kDefaultFailure = "CAD DXF conversion failed";

// The name the temporary files of other writers commonly take: an input there is refused, so a
// drawing is never mistaken for a leftover or the other way round.
std::string temporaryPath(const std::string& output) { return output + ".tmp"; }

// Whether two normalised paths name one file by their text: file systems on Linux tell letter
// cases apart, those of Windows and macOS (by default) do not.
bool sameName(const fs::path& a, const fs::path& b) {
#if defined(_WIN32) || defined(__APPLE__)
  const auto& x = a.native();
  const auto& y = b.native();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Folds only A to Z, so other letters that differ in case still count as different here. For
    // files that exist, sameExistingFile asks the file system instead.
    auto lower = [](auto c) { return c >= 'A' && c <= 'Z' ? static_cast<decltype(c)>(c - 'A' + 'a') : c; };
    if (lower(x[i]) != lower(y[i])) return false;
  }
  return true;
#else
  return a.native() == b.native();
#endif
}

// Two existing paths the file system reports as one file (hard links, links, other spellings on a
// case-insensitive mount). Any error counts as not the same.
bool sameExistingFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // An output that does not exist yet is the ordinary case, and it cannot be the same file as the
  // input.
  if (!fs::exists(a, ec) || ec) return false;
  if (!fs::exists(b, ec) || ec) return false;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

// True only for a value within 1e-9 of a whole number that does not fit 32 bits: 2147483648.0 is
// out of range, 2147483647.0 is not, and 3000000000.5 gives false because it is not whole. NaN and
// infinities also give false, so the caller must test for finite values first.
bool stageOutOfRange(double v) {
  const double nearest = std::round(v);
  return std::fabs(v - nearest) < 1e-9 && (nearest < -2147483648.0 || nearest > 2147483647.0);
}

// The six white-space characters of the C locale, spelled out so that the result does not depend
// on the process locale or on the sign of char.
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The action gets a mutable instance. The callers here only change attributes; none adds or
// removes instances during the walk.
void forEachTypeInstance(Document& model, std::string_view entity, const std::function<void(Instance&)>& action) {
  for (Instance* instance : model.instancesOfType(entity)) action(*instance);
}

// State of one conversion. It outlives run, so the entry point can still call fail and ask for the
// stage after an exception has left run.
class Conversion {
public:
  Conversion(const MakeIfcProgressCallback& progress, std::string output)
      : progress_(progress), output_(std::move(output)) {}

  MakeIfcResult run(const std::string& input);
  MakeIfcResult fail(std::string message);
  // What the conversion is doing, for the reason of memory that runs out in it.
  [[nodiscard]] const char* stage() const { return stage_; }

private:
  // The callback may be empty. An exception it throws here leaves run and ends the conversion as a
  // failure.
  void report(MakeIfcPhase phase, int done, int total) {
    if (progress_) progress_(phase, done, total);
  }
  void reportFailed() noexcept;

  MakeIfcProgressCallback progress_;
  std::string output_;
  MakeIfcResult result_;
  const char* stage_ = "reading the drawing";
};

// A failure is already being handled here, so nothing the callback throws may replace it. Copying
// a std::function can allocate, which is why the copy is made inside the try as well.
void Conversion::reportFailed() noexcept {
  try {
    MakeIfcProgressCallback copy = progress_;
    if (copy) copy(MakeIfcPhase::Failed, 0, 0);
  } catch (...) {
  }
}

// Resets the product count, so a failed result never claims products that were authored before the
// failure. An empty message becomes the default text.
MakeIfcResult Conversion::fail(std::string message) {
  result_.ok = false;
  result_.productsAuthored = 0;
  result_.message = message.empty() ? std::string(kDefaultFailure) : std::move(message);
  reportFailed();
  return result_;
}

MakeIfcResult Conversion::run(const std::string& input) {
  std::string error;
  // Comes before any reading or writing, so a conversion that would overwrite its own input stops
  // with the drawing untouched.
  if (!validateConversionPaths(input, output_, error)) return fail(error);
  report(MakeIfcPhase::ReadingDxf, 0, 1);

  DxfDocument document;
  if (!readDxfFile(input, document, error)) return fail(error);
  // Checks the raw numbers while the drawing is still there; the built objects carry their stage
  // as text, which parseCadProductStage reads below.
  if (!validateCadStageXData(document, error)) return fail(error);

  stage_ = "building the CAD objects";
  CadBuildResult build = buildCadObjects(document);
  // The objects hold all that is authored; the drawing's entities would only share the memory
  // that the model and its text need.
  document = DxfDocument{};
  if (!build.ok) return fail(build.error.empty() ? "Failed to build CAD objects" : build.error);
  if (build.objects.empty()) return fail("No CAD products in DXF");

  // Runs parallel to build.objects: stages[i] belongs to objects[i]. One unreadable stage fails
  // the whole conversion, unlike an object that cannot be authored, which is only left out.
  std::vector<std::int32_t> stages;
  stages.reserve(build.objects.size());
  for (const CadObject& object : build.objects) {
    std::int32_t stage = 0;
    if (!parseCadProductStage(object.stage, stage, error)) return fail(error);
    stages.push_back(stage);
  }
  // 64-bit arithmetic: the span of -2147483648 and 2147483647 does not fit 32 bits, and a loop up
  // to 2147483647 must not wrap.
  std::int64_t lowest = stages.front();
  std::int64_t highest = stages.front();
  for (std::int32_t stage : stages) {
    lowest = std::min<std::int64_t>(lowest, stage);
    highest = std::max<std::int64_t>(highest, stage);
  }
  // The storeys cover both ends of the span, so their count is the difference plus one: stages -1
  // and 3 need five.
  if (highest - lowest > static_cast<std::int64_t>(kMaxStoreys) - 1)
    return fail("building storey count could not be calculated properly from input dxf");
  stage_ = "authoring the IFC products";
  report(MakeIfcPhase::BuildingIfc, 0, 1);

  Hierarchy model;
  Document& file = model.document();
  file.fileName().originatingSystem = "Stelvane2 1.0";
  const Instance& ownerHistory = model.addOwnerHistory();
  // Changes only instances already in the file, so it follows addOwnerHistory;
  // forceMetreLengthUnit follows addProject for the same reason.
  stampApplicationIdentity(file);
  ifclib::author::ProjectInfo projectInfo;
  projectInfo.name = "ExportedIFC";
  projectInfo.lengthUnit = ifclib::author::LengthUnit::Metre;
  const Instance& project = model.addProject(ownerHistory, projectInfo);
  forceMetreLengthUnit(file);
  const Instance& building = addBuilding(model, project, ownerHistory);

  struct Storey {
    std::int64_t stage;
    // Points into the model and is used after many more instances were added, so it relies on the
    // document keeping its instances in place.
    const Instance* instance;
  };
  std::vector<Storey> storeys;
  // Stages without objects get a storey too: stages 1 and 3 give three storeys, the middle one
  // empty. The name goes by position from the lowest stage, while LongName holds the stage number
  // itself.
  for (std::int64_t stage = lowest; stage <= highest; ++stage) {
    Instance& storey = model.addBuildingStorey(building, &ownerHistory);
    storey.set("Name", Value::string(build.storeyNames[static_cast<std::size_t>(stage - lowest)]));
    storey.set("LongName", Value::string(base::formatInt(stage)));
    storeys.push_back({stage, &storey});
  }

  std::uint64_t authored = 0;
  for (const Storey& storey : storeys) {
    // Going through all objects for each storey adds the products storey by storey from the lowest
    // stage up, in their original order within a storey.
    for (std::size_t i = 0; i < build.objects.size(); ++i) {
      if (stages[i] != storey.stage) continue;
      // One object that cannot be authored is left out, with its reason on the log; what it
      // added stays, referenced by nothing.
      const CadObject& object = build.objects[i];
      const std::string where = std::string(kindName(object.kind)) + " " + object.handle + " on stage " +
                                base::formatInt(storey.stage);
      try {
        std::vector<LeftOutOpening> openingsLeftOut;
        Instance& product = authorCadProduct(model, ownerHistory, object, &openingsLeftOut);
        model.addBuildingProduct(*storey.instance, product);
        ++authored;
        for (const LeftOutOpening& opening : openingsLeftOut)
          base::logIfcWarning("CAD conversion: opening " + opening.handle + " of " + where + " left out: " +
                             opening.reason);
      } catch (const std::bad_alloc&) {
        // This handler must stand before the next one, since bad_alloc is a std::exception:
        // otherwise exhausted memory would be logged as an object left out and the run would go
        // on.
        throw;
      } catch (const std::exception& error) {
        base::logIfcWarning("CAD conversion: " + where + " left out: " + error.what());
      }
    }
  }
  // Swapping with an empty vector releases the storage, which clear() would keep; the complete
  // file text is about to be built in memory.
  std::vector<CadObject>().swap(build.objects);
  if (authored == 0) return fail("No CAD products were successfully authored");
  // Looks at the whole document, so an empty representation left behind by an object that was left
  // out fails the conversion too.
  if (hasEmptyShapeRepresentation(file)) return fail("Failed to save IFC: Found empty shape representations");
  stage_ = "writing the IFC file";
  report(MakeIfcPhase::WritingIfc, 0, 1);

  const std::string text = ifclib::edit::stepText(file);
  std::string writeError;
  if (!writeTextFileAtomically(output_, text, &writeError)) {
    // The detailed reason goes to the log only; the caller gets the fixed message.
    base::logIfcWarning("CAD conversion: " + writeError);
    return fail("Failed to write IFC file");
  }

  result_.ok = true;
  result_.productsAuthored = authored;
  result_.message.clear();
  report(MakeIfcPhase::Done, 1, 1);
  return result_;
}

} // namespace

// Lets no exception out. The inner try lies within the lifetime of the Conversion, so its handlers
// can still call fail; the outer one catches what is thrown while the object is constructed or
// while fail builds its result.
MakeIfcResult convertCadDxfToIfc(const std::string& inputDxf, const std::string& outputIfc,
                                 const MakeIfcProgressCallback& progress) {
  try {
    Conversion conversion(progress, outputIfc);
    try {
      return conversion.run(inputDxf);
    } catch (const base::MemoryExhausted& e) {
      return conversion.fail(e.what());
    } catch (const std::bad_alloc&) {
      // Memory that ran out fails the conversion as such, never as one of its ordinary failures
      // (an object left out, a drawing that does not parse).
      return conversion.fail(base::MemoryExhausted(conversion.stage()).what());
    } catch (const std::exception& e) {
      return conversion.fail(e.what());
    } catch (...) {
      return conversion.fail("CAD DXF conversion failed with an unknown exception");
    }
  } catch (...) {
    // Only running out of memory while failing gets here.
    MakeIfcResult result;
    result.message = kDefaultFailure;
    return result;
  }
}

// Makes the path absolute against the current directory, resolves links in the part that exists
// and tidies the rest by text, so an output that does not exist yet is accepted. `normalized` is
// written only on success and `error` only on failure.
bool normalizeConversionPath(std::string_view role, const std::string& path, std::string& normalized,
                             std::string& error) {
  if (path.empty()) {
    error = std::string(role) + " path is empty";
    return false;
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(path), ec);
  fs::path canonical;
  if (!ec) canonical = fs::weakly_canonical(absolute, ec);
  if (ec) {
    error = "Failed to normalize " + std::string(role) + " path: " + ec.message();
    return false;
  }
  normalized = canonical.string();
  return true;
}

// Each pair is compared twice: by text, which also works for files that do not exist yet, and
// through the file system, which finds links. With output a.ifc, both a.ifc and a.ifc.tmp are
// refused as input.
bool validateConversionPaths(const std::string& input, const std::string& output, std::string& error) {
  std::string in;
  std::string out;
  std::string tmp;
  if (!normalizeConversionPath("input DXF", input, in, error)) return false;
  if (!normalizeConversionPath("output IFC", output, out, error)) return false;
  if (!normalizeConversionPath("output temporary", temporaryPath(output), tmp, error)) return false;
  if (sameName(in, out) || sameExistingFile(in, out)) {
    error = "Input DXF and output IFC paths refer to the same file";
    return false;
  }
  if (sameName(in, tmp) || sameExistingFile(in, tmp)) {
    error = "Input DXF aliases the output temporary path";
    return false;
  }
  return true;
}

// Values that are not reals pass, and so do fractions such as 2.5; only non-finite numbers and
// whole numbers beyond 32 bits are refused here.
bool checkStageXDataValue(const DxfXDataValue& value, std::string_view context, std::string& error) {
  if (value.kind != DxfXDataKind::Real) return true;
  if (!std::isfinite(value.real)) {
    error = "Invalid CAD product stage in " + std::string(context) + ": non-finite value";
    return false;
  }
  if (stageOutOfRange(value.real)) {
    error = "Invalid CAD product stage in " + std::string(context) + ": integer value is out of range";
    return false;
  }
  return true;
}

// The stage is the second value of a group, index 1. Entities with fewer values are skipped
// without an error, and the first bad value ends the check.
bool validateCadStageXData(const DxfDocument& document, std::string& error) {
  for (const DxfLine& line : document.lines) {
    // A line is judged by its first group, whatever its name; a polyline's group depends on its
    // layer.
    if (line.xdata.empty() || line.xdata.front().values.size() < 2) continue;
    const std::string context = "LINE " + dxfTextExcerpt(line.handle) + " XData";
    if (!checkStageXDataValue(line.xdata.front().values[1], context, error)) return false;
  }
  for (const DxfLwPolyline& polyline : document.lwPolylines) {
    const DxfXDataGroup* group = nullptr;
    if (polyline.layer == "WALL_BOTTOM") {
      group = findXDataGroup(polyline.xdata, "WALL");
    } else if (polyline.layer == "SLAB_BOTTOM") {
      group = findXDataGroup(polyline.xdata, "SLAB");
    } else if (polyline.layer == "EXTRUDE") {
      group = findXDataGroup(polyline.xdata, "EXTRUDE");
      // Only the EXTRUDE layer falls back to the first group when the named one is absent. Walls
      // and slabs without their group, and polylines on other layers, are skipped.
      if (!group && !polyline.xdata.empty()) group = &polyline.xdata.front();
    }
    if (!group || group->values.size() < 2) continue;
    const std::string context = "LWPOLYLINE " + dxfTextExcerpt(polyline.handle) + " XData";
    if (!checkStageXDataValue(group->values[1], context, error)) return false;
  }
  return true;
}

// Reads a stage strictly: " -3" gives -3, while "3 ", "2.0" and a lone "-" are refused. `out` is
// left alone on failure.
bool parseCadProductStage(const std::string& stage, std::int32_t& out, std::string& error) {
  if (stage.empty()) {
    error = "CAD product has an empty stage";
    return false;
  }
  // Leading white space and a sign, then digits to the very end: trailing white space is refused.
  std::size_t begin = 0;
  while (begin < stage.size() && isCSpace(stage[begin])) ++begin;
  std::size_t digits = begin;
  if (digits < stage.size() && (stage[digits] == '+' || stage[digits] == '-')) ++digits;
  std::size_t end = digits;
  while (end < stage.size() && stage[end] >= '0' && stage[end] <= '9') ++end;
  std::optional<std::int64_t> value;
  if (end > digits && end == stage.size()) value = base::parseInt64(std::string_view(stage).substr(begin));
  // The range is tested in 64 bits, before the cast: 2147483648 is refused here instead of being
  // narrowed to a different stage.
  if (!value || *value < -2147483648LL || *value > 2147483647LL) {
    error = "Invalid CAD product stage '" + dxfTextExcerpt(stage) + "'";
    return false;
  }
  out = static_cast<std::int32_t>(*value);
  return true;
}

// Overwrites the identity on all applications and organizations present at the time of the call;
// instances added later keep their own.
void stampApplicationIdentity(Document& model) {
  forEachTypeInstance(model, "IfcApplication", [](Instance& application) {
    application.set("ApplicationFullName", Value::string("Orvelt Stelvane"));
    application.set("ApplicationIdentifier", Value::string("Stelvane2"));
    application.set("Version", Value::string("1.0"));
  });
  forEachTypeInstance(model, "IfcOrganization",
                      [](Instance& organization) { organization.set("Name", Value::string("Orvelt")); });
}

// Makes the length unit the plain metre by dropping a prefix such as MILLI. Other unit types stay
// as they are, and no coordinates are rescaled.
void forceMetreLengthUnit(Document& model) {
  forEachTypeInstance(model, "IfcSIUnit", [](Instance& unit) {
    const Value& type = unit.get("UnitType");
    // The kind is tested before asEnum, so a UnitType that is not an enumeration is passed over.
    if (type.kind() != ifclib::ValueKind::Enumeration || type.asEnum() != "LENGTHUNIT") return;
    unit.unset("Prefix");
    unit.set("Name", Value::enumeration("METRE"));
  });
}

// An Items attribute that is not a list counts as empty, just like a list without entries. A
// single such representation is enough for true.
bool hasEmptyShapeRepresentation(const Document& model) {
  for (const Instance* instance : model.instances()) {
    if (!instance->isA("IfcShapeRepresentation")) continue;
    const Value& items = instance->get("Items");
    if (items.kind() != ifclib::ValueKind::List || items.size() == 0) return true;
  }
  return false;
}

// Places the building at the origin without a parent placement, with Z up, and relates it to the
// project.
Instance& addBuilding(Hierarchy& model, const Instance& project, const Instance& ownerHistory) {
  const Instance& placement = model.addLocalPlacement(nullptr, {0, 0, 0}, {0, 0, 1}, {1, 0, 0});
  Document& file = model.document();
  Instance building = file.make("IfcBuilding");
  building.set("GlobalId", Value::string(model.newGlobalId()));
  building.set("OwnerHistory", Value::ref(ownerHistory));
  building.set("Name", Value::string("Building"));
  building.set("ObjectPlacement", Value::ref(placement));
  building.set("CompositionType", Value::enumeration("ELEMENT"));
  // The local instance is moved from here, so the link to the project and the returned reference
  // use the one the document holds.
  Instance& added = file.add(std::move(building));
  model.addRelatedObject(project, added);
  return added;
}

// The text goes through a temporary file rather than straight into the target; on failure run logs
// the text returned in `error`.
bool writeTextFileAtomically(const std::string& target, std::string_view text, std::string* error) {
  return platform::writeFileViaTemporary(fs::path(target), text, error);
}

} // namespace cad
