#pragma once
// The loading side's access to one IFC file: opening it with a readable failure text. Attributes
// are read with ifclib/model/attributes.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ifclib/model/file.h"

namespace ifc {

// One opened (or failed) IFC file. Owns the parsed model; not copyable. Once constructed it is
// only read, so any number of threads may use one handle at once (the model is immutable).
class IfcFileHandle {
public:
  // Reads and parses the whole file. On failure `error` holds the text of
  // describeIfcOpenFailure, `reason` the library's own account of it, and no file is kept.
  // Exceptions of the reader (only std::bad_alloc) reach the caller.
  explicit IfcFileHandle(std::string path);
  ~IfcFileHandle();
  IfcFileHandle(const IfcFileHandle&) = delete;
  IfcFileHandle& operator=(const IfcFileHandle&) = delete;

  // The open file, or null when the open failed. Owned by the handle.
  [[nodiscard]] const ifclib::File* file() const noexcept { return ifcFile.get(); }

  std::string path;                      // as given to the constructor
  std::string error;                     // the open-failure text; empty when the file is open
  // Why the library refused the file, with the path and, for header and syntax errors, the line
  // and byte (ifclib::describeOpenError); empty when the file is open.
  std::string reason;
  std::unique_ptr<ifclib::File> ifcFile; // null when the open failed
};

// "read error" (ReadError), "missing or invalid header" (InvalidHeader), "unsupported IFC schema"
// (UnsupportedSchema), "invalid STEP syntax" (InvalidSyntax) or "unknown open failure" (any other
// value), then ": " + path; then, when the header names its schema (declaredSchema),
// " (FILE_SCHEMA '<name>')", and for an unsupported schema only the rebuild hint after it.
[[nodiscard]] std::string describeIfcOpenFailure(const std::string& path, ifclib::OpenStatus status,
                                                 const ifclib::step::Header& header);

// The schema the header read names for the failure text: the one identifier of a FILE_SCHEMA
// record that lists exactly one, when its keyword and the ')' closing its list stand on one line
// within the file's first 64 (lines counted at line feeds). Nothing otherwise.
[[nodiscard]] std::optional<std::string> declaredSchema(const ifclib::step::Header& header);

} // namespace ifc
