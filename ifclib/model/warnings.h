#pragma once
// The library's warning stream: things it ignored, kept untyped or read as unset while opening a
// file (unknown entity names, references to missing ids, records with the wrong number of
// attributes). Each is reported once per file and kind, never per instance.

#include <functional>
#include <string_view>

namespace ifclib {

// Receives one warning line, without prefix or line feed. Called on the thread that opens the
// file (File::open); several opens on several threads may call it at once.
using WarningSink = std::function<void(std::string_view message)>;

// Replaces the sink; an empty function restores the default, which writes "[ifc] " + message +
// "\n" to standard error. May be called from any thread; opens already running may still report
// to the previous sink.
void setWarningSink(WarningSink sink);

// Sends one message to the current sink.
void warn(std::string_view message);

} // namespace ifclib
