/*
 * Wraps three exporters with different phase enums and result types as functions of one signature.
 * Each make returns a stateless lambda that puts the session's callback into a ProgressRelay, runs
 * the exporter synchronously and reduces its result through sessionResult. During the run, reports
 * pass through the relay, which translates the phase with its Map and the counts with
 * progressPercent.
 */
#include "export/session/export_adapters.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "cad/cad_conversion.h"
#include "export/subset/ifc_subset_export.h"
#include "export/rebar/rebar_dxf_export.h"

namespace exports {
namespace {

// Three exporter phases (0, 1, 2) map to session phases; the rest are dropped.
std::optional<ExportPhase> mapFirstThree(std::int32_t phase, ExportPhase second) {
  switch (phase) {
  case 0: return ExportPhase::ReadingSource;
  case 1: return second;
  case 2: return ExportPhase::WritingFile;
  // For the DXF export this drops Done (3) and Failed (4).
  default: return std::nullopt;
  }
}

// Owns the session's callback for the duration of one export and hands the exporter's reports
// on as (session phase, percent, 100).
template <typename Phase, std::optional<ExportPhase> (*Map)(std::int32_t)>
class ProgressRelay {
public:
  // The relay takes the callback over, so the lambda that created it must not use its own
  // parameter afterwards.
  explicit ProgressRelay(ExportProgressCallback callback) : callback_(std::move(callback)) {}

  void operator()(Phase phase, int done, int total) const {
    if (!callback_) return;
    const std::optional<ExportPhase> mapped = Map(static_cast<std::int32_t>(phase));
    if (!mapped) return;
    // The total becomes a constant 100, so receivers can read the second argument as a percentage
    // whatever unit the exporter counts in.
    callback_(*mapped, progressPercent(done, total), 100);
  }

private:
  ExportProgressCallback callback_;
};

// The session's record of one exporter's result: `count` things written, or `failure` as the
// message when it failed.
ExportSessionResult sessionResult(bool ok, std::uint64_t count, std::string failure) {
  ExportSessionResult result;
  result.ok = ok;
  result.count = count;
  // The failure text is dropped on success, which lets the adapters build it without first testing
  // ok.
  if (!ok) result.error = std::move(failure);
  return result;
}

} // namespace

std::optional<ExportPhase> mapSubsetExportPhase(std::int32_t phase) {
  return mapFirstThree(phase, ExportPhase::BuildingSubset);
}

std::optional<ExportPhase> mapRebarDxfExportPhase(std::int32_t phase) {
  return mapFirstThree(phase, ExportPhase::ExtractingBars);
}

std::optional<ExportPhase> mapMakeIfcExportPhase(std::int32_t phase) {
  return mapFirstThree(phase, ExportPhase::BuildingSubset);
}

std::int32_t progressPercent(std::int64_t done, std::int64_t total) {
  // This return also guarantees the valid range that std::clamp needs. A report of 0 of 0 gives 0,
  // 3 of 8 gives 37, and 9 of 8 is clamped to 100.
  if (total <= 0) return 0;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(done, 0, total) * 100 / total);
}

ExportFunction VisibleIfcExportAdapter::make() {
  return [](const std::string& source, const std::string& output, const std::vector<std::int32_t>& ids,
            ExportProgressCallback progress) {
    const ProgressRelay<IfcExportPhase, mapSubsetExportPhase> relay(std::move(progress));
    const SubsetExportResult result = exportIfcSubset(source, output, ids, relay);
    return sessionResult(result.ok, result.elementCount,
                         result.message.empty() ? "Visible IFC export failed: " + source : result.message);
  };
}

ExportFunction RebarDxfExportAdapter::make() {
  return [](const std::string& source, const std::string& output, const std::vector<std::int32_t>& ids,
            ExportProgressCallback progress) {
    // Passing the relay on creates a std::function with its own copy of it, which lasts for the
    // export call.
    const ProgressRelay<DxfExportPhase, mapRebarDxfExportPhase> relay(std::move(progress));
    const RebarDxfResult result = exportRebarDxf(source, output, ids, relay);
    // RebarDxfResult carries no message, so the text is fixed and the reason is found on the log.
    return sessionResult(result.ok, result.polylineCount, "DXF export failed: " + source);
  };
}

ExportFunction MakeIfcExportAdapter::make() {
  return [](const std::string& source, const std::string& output, const std::vector<std::int32_t>&,
            ExportProgressCallback progress) {
    const ProgressRelay<cad::MakeIfcPhase, mapMakeIfcExportPhase> relay(std::move(progress));
    const cad::MakeIfcResult result = cad::convertCadDxfToIfc(source, output, relay);
    return sessionResult(result.ok, result.productsAuthored,
                         result.message.empty() ? "CAD DXF to IFC failed: " + source : result.message);
  };
}

} // namespace exports
