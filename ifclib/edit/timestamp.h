#pragma once
// Time stamps as the header's FILE_NAME carries them.

#include <cstdint>
#include <string>

namespace ifclib::edit {

// Seconds since 1970-01-01T00:00:00 UTC as ISO 8601 without a zone, "2026-12-15T20:23:13".
// Years outside 0..9999 are clamped to that range.
[[nodiscard]] std::string isoTimeStamp(std::int64_t secondsSinceEpoch);

} // namespace ifclib::edit
