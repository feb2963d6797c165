#pragma once
// Which application wrote an IFC file, judged from the texts that name the authoring tool.
//
// The bar export treats bars differently per source application. This file holds the
// classification only; reading the texts out of a file is the caller's part.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace exports {

enum class AuthoringApplication : std::int32_t {
  Tekla = 0,         // "tekla"
  AutodeskRevit = 1, // "autodesk", "revit"
  Exporter = 2,      // "exporter"
  Archicad = 3,      // "archicad", "graphisoft"
  Unknown = 4,       // nothing matched, or nothing could be read
};

// The texts of a file that may name its authoring tool, in the order they are consulted. A text
// that is absent (no IfcApplication, unset attribute, no header record) is empty.
struct AuthoringTexts {
  std::string applicationFullName;      // the first IfcApplication's ApplicationFullName
  std::string applicationDeveloperName; // the Name of that IfcApplication's ApplicationDeveloper
  std::string originatingSystem;        // FILE_NAME
  std::string preprocessorVersion;      // FILE_NAME
  std::vector<std::string> descriptions; // FILE_DESCRIPTION's description entries
};

// Whether `keyword` (lower case) occurs in `text` with its ASCII letters folded to lower case;
// other bytes, UTF-8 sequences included, compare as they are.
[[nodiscard]] bool containsIgnoreCase(std::string_view text, std::string_view keyword);

// The first keyword test that succeeds, in this order: Tekla, AutodeskRevit, Archicad, Exporter;
// otherwise Unknown. So a text naming a Revit exporter is AutodeskRevit.
[[nodiscard]] AuthoringApplication classifyAuthoringText(std::string_view text);

// The first text of `texts`, in field order (descriptions in their order), that classifies as
// anything but Unknown decides; Unknown when none does.
[[nodiscard]] AuthoringApplication classifyAuthoringTexts(const AuthoringTexts& texts);

} // namespace exports
