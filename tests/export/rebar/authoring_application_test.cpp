/*
 * Checks how the texts that name an IFC file's authoring program are turned into one
 * AuthoringApplication value. The first test classifies single texts, the second fills the fields
 * of AuthoringTexts and checks which field decides when several could. A keyword counts wherever
 * it stands in a text and in upper or lower case.
 */
#include "export/rebar/internal/authoring_application.h"

#include <gtest/gtest.h>

namespace {

using exports::AuthoringApplication;
using exports::AuthoringTexts;
using exports::classifyAuthoringText;
using exports::classifyAuthoringTexts;

// Two rows name several programs: "Revit IFC Exporter" gives AutodeskRevit and "Tekla exporter for
// Revit" gives Tekla, so the general Exporter result must not displace a named product.
TEST(AuthoringApplication, TextsClassifyByTheFirstMatchingKeyword) {
  const struct {
    const char* text;
    AuthoringApplication expected;
  } cases[] = {
      {"Autodesk Revit 2024 (ENU)", AuthoringApplication::AutodeskRevit},
      {"ARCHICAD-64", AuthoringApplication::Archicad},
      {"Tekla Structures", AuthoringApplication::Tekla},
      {"IFC Exporter 7.3", AuthoringApplication::Exporter},
      {"Revit IFC Exporter", AuthoringApplication::AutodeskRevit},
      {"GRAPHISOFT", AuthoringApplication::Archicad},
      {"Tekla exporter for Revit", AuthoringApplication::Tekla},
      {"REVIT\xC3\xA9", AuthoringApplication::AutodeskRevit},
      {"\xC3\x89" "EXPORTER", AuthoringApplication::Exporter},
      {"Allplan", AuthoringApplication::Unknown},
      {"", AuthoringApplication::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(classifyAuthoringText(c.text), c.expected);
  }
  // Accents are not stripped: the two bytes of the accented letter stand where the keyword needs
  // "e", so the match breaks.
  EXPECT_FALSE(exports::containsIgnoreCase("R\xC3\x89VIT", "revit"));
}

TEST(AuthoringApplication, TheFirstTextThatMatchesDecides) {
  AuthoringTexts texts;
  texts.originatingSystem = "IFC Exporter 7.3";
  EXPECT_EQ(classifyAuthoringTexts(texts), AuthoringApplication::Exporter);
  // The full name outranks the originating system, which still holds its Exporter text.
  texts.applicationFullName = "Autodesk Revit 2024 (ENU)";
  EXPECT_EQ(classifyAuthoringTexts(texts), AuthoringApplication::AutodeskRevit);

  // Texts without a keyword are passed over, so the third one decides.
  AuthoringTexts tekla;
  tekla.applicationFullName = "Structural Designer";
  tekla.applicationDeveloperName = "Some Firm";
  tekla.preprocessorVersion = "Tekla Structures 2023";
  EXPECT_EQ(classifyAuthoringTexts(tekla), AuthoringApplication::Tekla);

  AuthoringTexts described;
  described.descriptions = {"ViewDefinition [CoordinationView]", "Graphisoft IFC add-on", "Tekla"};
  EXPECT_EQ(classifyAuthoringTexts(described), AuthoringApplication::Archicad);
  // The developer name is consulted before the descriptions, whose second entry gave Archicad
  // above.
  described.applicationDeveloperName = "Tekla Corporation";
  EXPECT_EQ(classifyAuthoringTexts(described), AuthoringApplication::Tekla);

  EXPECT_EQ(classifyAuthoringTexts({}), AuthoringApplication::Unknown);
}

} // namespace
