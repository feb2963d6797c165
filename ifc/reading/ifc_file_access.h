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
  // describeIfcOpenFailure and no file is kept. Exceptions of the reader (only std::bad_alloc)
  // reach the caller.
  explicit IfcFileHandle(std::string path);
  ~IfcFileHandle();
  IfcFileHandle(const IfcFileHandle&) = delete;
  IfcFileHandle& operator=(const IfcFileHandle&) = delete;

  // The open file, or null when the open failed. Owned by the handle.
  [[nodiscard]] const ifclib::File* file() const noexcept { return ifcFile.get(); }

  std::string path;                      // as given to the constructor
  std::string error;                     // the open-failure text; empty when the file is open
  std::unique_ptr<ifclib::File> ifcFile; // null when the open failed
};

// "read error" (1), "missing or invalid header" (2), "unsupported IFC schema" (3), "invalid STEP
// syntax" (4) or "unknown open failure" (other), then ": " + the handle's path; then, when the
// header's first 64 lines name a schema, " (FILE_SCHEMA '<name>')", and for status 3 only the
// rebuild hint after it.
[[nodiscard]] std::string describeIfcOpenFailure(const IfcFileHandle& handle, int status);

// The schema name of the first FILE_SCHEMA((' … ')) clause that stands on one line with exactly
// one quoted name, within the first 64 lines (LF-delimited) of the file. Nothing when the file
// cannot be read or no such clause is there. Never throws for bad input.
[[nodiscard]] std::optional<std::string> sniffFileSchema(const std::string& path);

} // namespace ifc
