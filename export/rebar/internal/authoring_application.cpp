/*
 * Judges free texts by keyword: a text is folded to lower case and searched for tool names, and
 * the first text that gives a known tool settles the answer. The functions keep no state, so the
 * result depends on the texts and their order alone.
 */
#include "export/rebar/internal/authoring_application.h"

namespace exports {

bool containsIgnoreCase(std::string_view text, std::string_view keyword) {
  // Folds A to Z only, whatever the process locale: tolower under a single-byte locale would
  // also change bytes of UTF-8 sequences.
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only `text` has been folded, so a keyword containing an ASCII capital can never be found.
  return folded.find(keyword) != std::string::npos;
}

AuthoringApplication classifyAuthoringText(std::string_view text) {
  if (containsIgnoreCase(text, "tekla")) return AuthoringApplication::Tekla;
  if (containsIgnoreCase(text, "autodesk") || containsIgnoreCase(text, "revit")) return AuthoringApplication::AutodeskRevit;
  if (containsIgnoreCase(text, "archicad") || containsIgnoreCase(text, "graphisoft")) return AuthoringApplication::Archicad;
  if (containsIgnoreCase(text, "exporter")) return AuthoringApplication::Exporter;
  return AuthoringApplication::Unknown;
}

AuthoringApplication classifyAuthoringTexts(const AuthoringTexts& texts) {
  for (const std::string* text : {&texts.applicationFullName, &texts.applicationDeveloperName,
                                  &texts.originatingSystem, &texts.preprocessorVersion}) {
    // With "viewer" as full name and "tekla" as originating system, the first text gives Unknown,
    // the loop goes on and the third decides.
    if (const AuthoringApplication app = classifyAuthoringText(*text); app != AuthoringApplication::Unknown) return app;
  }
  for (const std::string& description : texts.descriptions) {
    if (const AuthoringApplication app = classifyAuthoringText(description); app != AuthoringApplication::Unknown) return app;
  }
  return AuthoringApplication::Unknown;
}

} // namespace exports
