/*
 * Opens one IFC file for the loading side and turns a refused open into readable text. The
 * constructor either keeps the parsed model or leaves it null and fills in the failure text, so
 * readers test file() before they use it. describeIfcOpenFailure builds that text and asks
 * declaredSchema whether the header names a single schema to add.
 */
#include "ifc/reading/ifc_file_access.h"

namespace ifc {

IfcFileHandle::IfcFileHandle(std::string pathIn) : path(std::move(pathIn)) {
  // pathIn has been moved from by now, so the body works with the member path.
  std::unique_ptr<ifclib::File> opened = ifclib::File::open(path);
  if (!opened) {
    error = "failed to allocate parser for: " + path;
    return;
  }
  if (!opened->good()) {
    error = describeIfcOpenFailure(path, opened->status(), opened->header());
    reason = ifclib::describeOpenError(*opened);
    return;
  }
  ifcFile = std::move(opened);
}

IfcFileHandle::~IfcFileHandle() = default;

std::optional<std::string> declaredSchema(const ifclib::step::Header& header) {
  constexpr std::size_t kMaxLine = 64;
  const ifclib::step::FileSchema& schema = header.fileSchema;
  if (schema.identifiers.size() != 1 || schema.identifiers.front().empty()) return std::nullopt;
  if (schema.keywordLine == 0 || schema.keywordLine > kMaxLine || schema.listEndLine != schema.keywordLine)
    return std::nullopt;
  return schema.identifiers.front();
}

std::string describeIfcOpenFailure(const std::string& path, ifclib::OpenStatus status,
                                   const ifclib::step::Header& header) {
  const char* kind = "unknown open failure";
  switch (status) {
  case ifclib::OpenStatus::ReadError: kind = "read error"; break;
  case ifclib::OpenStatus::InvalidHeader: kind = "missing or invalid header"; break;
  case ifclib::OpenStatus::UnsupportedSchema: kind = "unsupported IFC schema"; break;
  case ifclib::OpenStatus::InvalidSyntax: kind = "invalid STEP syntax"; break;
  case ifclib::OpenStatus::Ok: break;
  }
  std::string text = std::string(kind) + ": " + path;
  if (const std::optional<std::string> schema = declaredSchema(header)) {
    text += " (FILE_SCHEMA '" + *schema + "')";
    if (status == ifclib::OpenStatus::UnsupportedSchema)
      text += " \xE2\x80\x94 rebuild the IFC library with this schema (see docs/BUILD_IFC.md)";
  }
  return text;
}

} // namespace ifc
