#pragma once
// The registered application names under which the drawing's extended data is written.
//
// The names come from the source file (property set names), so they may hold any byte. A DXF
// reader accepts an application name only when it is a valid symbol table name, and it looks
// names up without regard to case; it also keeps a single XData group per application on one
// entity. So before anything is written, the records' names are mapped once, and the 1001 groups
// and the APPID table are both written from that mapping.

#include <string>
#include <string_view>
#include <vector>

#include "export/dxf/rebar_dxf_records.h"

namespace exports {

inline constexpr std::size_t kDxfApplicationNameMaxBytes = 31;
// Written for an empty application name.
inline constexpr std::string_view kDxfUnnamedApplication = "Unnamed";

// The one rule for an application name: every byte outside printable ASCII (32 to 126) and every
// one of < > / \ " : ; ? * | = ` becomes '_'; the result is cut to 31 bytes; an empty name gives
// kDxfUnnamedApplication. Uniqueness is not part of it (see prepareXDataApplications).
[[nodiscard]] std::string sanitizeDxfApplicationName(std::string_view name);

// Returns the records with every group's application replaced by the name it is written under,
// so that the result can be written as it is:
// - names that are already valid keep their bytes; the others are sanitised;
// - distinct source names get written names that differ also without regard to case ("ACAD" is
//   always taken first, then valid names in order of first appearance, then the rest, a clash
//   getting "_2", "_3", ... within the 31 bytes);
// - a group whose name had to change starts with a String item holding the source name, so the
//   name is not lost;
// - the groups of one application on one record are merged into the first of them, their items
//   in order.
[[nodiscard]] std::vector<RebarPolylineRecord> prepareXDataApplications(std::vector<RebarPolylineRecord> records);

// The APPID list: empty for no records, otherwise "ACAD" and every distinct application of every
// group of every record (records without points included), sorted byte-wise. Expects records
// that went through prepareXDataApplications.
[[nodiscard]] std::vector<std::string> collectXDataApplications(const std::vector<RebarPolylineRecord>& records);

} // namespace exports
