#pragma once
// Which application wrote an IFC file, read from the file itself: the first IfcApplication's full
// name and developer, then the header's FILE_NAME originating system and preprocessor version,
// then FILE_DESCRIPTION's entries. The first text that names a known tool decides.

#include <string>

#include "export/rebar/internal/authoring_application.h"
#include "ifclib/model/entity.h"

namespace exports {

// Opens the file (a second time, after the bar extraction) and classifies its texts. A path that
// is not an existing regular file, and a file the IFC library cannot open, give Unknown; reading
// problems of the IfcApplication leave its texts empty. Exceptions of the IFC library while
// opening (only std::bad_alloc) reach the caller.
[[nodiscard]] AuthoringApplication detectAuthoringApplication(const std::string& path);

// The texts that detectAuthoringApplication classifies, as read from the file; all empty when
// the path is not a regular file or does not open.
[[nodiscard]] AuthoringTexts readAuthoringTexts(const std::string& path);

// The Name of the application's ApplicationDeveloper; empty when it is unset or unreadable.
[[nodiscard]] std::string applicationDeveloperName(const ifclib::Entity& application);

} // namespace exports
