#pragma once
// The CAD DXF to IFC4 conversion: checks the two paths, reads the drawing, checks its stage
// values, builds the CAD objects, makes one building storey per stage of the drawing's stage
// range (at most 20), authors every object as a product in its storey, and writes the model
// through a temporary file of its own that replaces the output in one rename
// (platform::writeFileViaTemporary).
//
// The model: one IfcProject "ExportedIFC" with the metre as length unit, one IfcBuilding
// "Building" aggregated directly under it (no site), the storeys in ascending stage order (Name
// the drawing's storey name, LongName the stage in decimal), containment only for storeys that
// received a product, and the application identity "Orvelt Stelvane", "Stelvane2", "1.0" of the
// organisation "Orvelt" (FILE_NAME's originating system "Stelvane2 1.0").
//
// Reading is all or nothing, writing per product: the first fault while reading or building the
// objects fails the conversion, while an object that cannot be authored is left out of the model
// and of the count. After any failure there is no temporary file of this run and an output that
// existed before is unchanged; files of other runs (a temporary left by another writer) are never
// touched.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cad/dxf_document.h"

namespace ifclib::edit {
class Document;
class Instance;
} // namespace ifclib::edit
namespace ifclib::author {
class Hierarchy;
}

namespace cad {

// Reported as (phase, done, total): ReadingDxf (0, 0, 1) once the paths passed their checks;
// BuildingIfc (1, 0, 1) once the stages are known; WritingIfc (2, 0, 1) once every product is
// authored; Done (3, 1, 1) after the output was written; Failed (4, 0, 0) on every failure, the
// path checks included. The values are fixed: the export adapter maps them by number.
enum class MakeIfcPhase : std::int32_t { ReadingDxf = 0, BuildingIfc = 1, WritingIfc = 2, Done = 3, Failed = 4 };

// Called synchronously on the converting thread; may be empty. Exceptions it throws while
// Failed is reported are swallowed; at any other phase they end the conversion as a failure.
using MakeIfcProgressCallback = std::function<void(MakeIfcPhase phase, int done, int total)>;

struct MakeIfcResult {
  bool ok = false;                    // true only after the output file was written
  std::uint64_t productsAuthored = 0; // products authored and placed in a storey; 0 on failure
  std::string message;                // empty on success, never empty on failure
};

// The whole conversion on the caller's thread. Never throws: every failure (an exception of any
// kind included) is a result with ok false, its message, and Failed reported last. Both paths are
// used as given for reading and writing; only the checks work on normalised forms. The messages:
//   "input DXF path is empty", "output IFC path is empty", "Failed to normalize <role> path:
//   <system message>" (roles "input DXF", "output IFC", "output temporary"), "Input DXF and
//   output IFC paths refer to the same file", "Input DXF aliases the output temporary path";
//   those of readDxfFile; those of validateCadStageXData; the build's error or "Failed to build
//   CAD objects"; "No CAD products in DXF"; those of parseCadProductStage; "building storey count
//   could not be calculated properly from input dxf" (a stage span above 19); "No CAD products
//   were successfully authored"; "Failed to save IFC: Found empty shape representations";
//   "Failed to write IFC file" (the store's reason, with the path, logged as "CAD conversion: ...");
//   an exception's text, "CAD DXF conversion failed with an unknown
//   exception", or "CAD DXF conversion failed" for an empty message.
[[nodiscard]] MakeIfcResult convertCadDxfToIfc(const std::string& inputDxf, const std::string& outputIfc,
                                               const MakeIfcProgressCallback& progress);

// The path checks: each path normalised under its role, then the identity tests. The paths are
// compared as the file system compares names (exactly on Linux, ignoring ASCII case where the
// platform's file systems do), and two existing paths that the file system reports as one file
// are the same; an error while testing counts as not the same. Nothing is touched.
[[nodiscard]] bool validateConversionPaths(const std::string& input, const std::string& output, std::string& error);
// Absolute, then weakly canonical (the existing part resolved, the rest kept lexically).
[[nodiscard]] bool normalizeConversionPath(std::string_view role, const std::string& path, std::string& normalized,
                                           std::string& error);

// The stage values of the drawing's records, where they are reals, before any object is built:
// position 1 of every LINE's first group, and of the "WALL", "SLAB" or "EXTRUDE" group (for
// "EXTRUDE" the first group when it has none) of every polyline on the layer "WALL_BOTTOM",
// "SLAB_BOTTOM" or "EXTRUDE". Fails with checkStageXDataValue's message for the first bad one.
[[nodiscard]] bool validateCadStageXData(const DxfDocument& document, std::string& error);
// Passes every value that is not a real. Fails with "Invalid CAD product stage in <context>:
// non-finite value", or "...: integer value is out of range" for a real within 1e-9 of an
// integer outside the 32-bit signed range. Other reals pass (the stage parse refuses them).
[[nodiscard]] bool checkStageXDataValue(const DxfXDataValue& value, std::string_view context, std::string& error);

// A decimal 32-bit integer with optional leading white space and sign, and nothing after it.
// Fails with "CAD product has an empty stage" or "Invalid CAD product stage '<stage>'".
[[nodiscard]] bool parseCadProductStage(const std::string& stage, std::int32_t& out, std::string& error);

// Every IfcApplication gets "Orvelt Stelvane", "Stelvane2", "1.0"; every IfcOrganization "Orvelt".
void stampApplicationIdentity(ifclib::edit::Document& model);
// Every IfcSIUnit of UnitType LENGTHUNIT loses its prefix and is named METRE.
void forceMetreLengthUnit(ifclib::edit::Document& model);
// True when an IfcShapeRepresentation has no Items or an empty set of them.
[[nodiscard]] bool hasEmptyShapeRepresentation(const ifclib::edit::Document& model);
// IfcBuilding "Building" (new GlobalId, the owner history, CompositionType ELEMENT, a placement at
// the origin without parent), aggregated under the project. Returns the building.
ifclib::edit::Instance& addBuilding(ifclib::author::Hierarchy& model, const ifclib::edit::Instance& project,
                                    const ifclib::edit::Instance& ownerHistory);

// platform::writeFileViaTemporary of `text` to `target`: through a link to its target, a device,
// FIFO or socket refused, the replaced file's mode kept. On failure the run's temporary file is
// gone, an existing target is as it was and `error` (when given) names the path and the reason.
[[nodiscard]] bool writeTextFileAtomically(const std::string& target, std::string_view text,
                                           std::string* error = nullptr);

} // namespace cad
