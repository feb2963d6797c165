#pragma once
// The library's warning stream: things it ignored, kept untyped or read as unset while opening a
// file (unknown entity names, references to missing ids, records with the wrong number of
// attributes). Each is reported once per file and kind, never per instance. The warnings are
// lines of the one "[ifc] " log (base/ifc_log.h), escaped and written as it writes every line.

#include <functional>
#include <string_view>

namespace ifclib {

// Receives one warning line, without prefix or line feed. Called on the thread that opens the
// file (File::open); several opens on several threads may call it at once.
using WarningSink = std::function<void(std::string_view message)>;

// Routes the "[ifc] " log's warnings to `sink` (its information lines are dropped meanwhile); an
// empty function restores the console. A shorthand of base::setIfcLogSink for callers that only
// want the library's warnings, such as tests and fuzz drivers. May be called from any thread.
void setWarningSink(WarningSink sink);

// Sends one message to the "[ifc] " log as a warning.
void warn(std::string_view message);

} // namespace ifclib
