// The reading half as one road: a drawing on disk through the reader into CAD objects.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "cad/internal/cad_objects.h"
#include "cad/internal/dxf_reader.h"
#include "support/samples.h"

namespace {

using cad::CadObjectKind;

// Runs a drawing through the reader and the object builder together, once for its exact content
// and then for how it copes with damage. The first test loads the fixture from disk and compares
// the built objects, in order, with a table of expected values. The second reads the same file as
// raw bytes and feeds cut and altered copies to the text parser, so it needs no further files.
// Both depend on the one fixture path, so editing that drawing can change what either test sees.
std::string fixturePath() { return (testsupport::fixturesDir() / "cad" / "two-storeys.dxf").string(); }

TEST(CadPipeline, FixtureDrawingBuildsEveryKind) {
  cad::DxfDocument doc;
  std::string error;
  ASSERT_TRUE(cad::readDxfFile(fixturePath(), doc, error)) << error;
  const cad::CadBuildResult result = cad::buildCadObjects(doc);
  ASSERT_TRUE(result.ok) << result.error;
  // Names are compared as UTF-8 bytes: C3 9F is the sharp s.
  EXPECT_EQ(result.storeyNames[0], "Erdgeschoss");
  EXPECT_EQ(result.storeyNames[1], "1. Obergescho\xC3\x9F");

  struct Expected {
    CadObjectKind kind;
    const char* stage;
    std::size_t holes;
    bool coloured;
    std::size_t propertySets;
  };
  const Expected expected[] = {
      {CadObjectKind::Beam, "1", 0, false, 1},      {CadObjectKind::Wall, "0", 1, true, 1},
      {CadObjectKind::Slab, "1", 1, true, 0},       {CadObjectKind::Extrudeable, "0", 0, false, 0},
      {CadObjectKind::Composite, "1", 0, false, 0},
  };
  // Stops the test on a wrong count, because the loop and the fixed indices below would otherwise
  // read past the end.
  ASSERT_EQ(result.objects.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const cad::CadObject& object = result.objects[i];
    EXPECT_EQ(object.kind, expected[i].kind);
    EXPECT_EQ(object.stage, expected[i].stage);
    EXPECT_EQ(object.holes.size(), expected[i].holes);
    EXPECT_EQ(object.colour.set, expected[i].coloured);
    EXPECT_EQ(object.propertySets.size(), expected[i].propertySets);
  }
  const cad::CadObject& wall = result.objects[1];
  EXPECT_EQ(wall.colour.r, 0xCC);
  EXPECT_EQ(wall.colour.b, 0x33);
  EXPECT_EQ(wall.propertySets[0][1].name, "Width");
  const cad::CadHole& shaft = result.objects[2].holes[0];
  EXPECT_EQ(shaft.mode, cad::CadHoleMode::FullThickness);
  EXPECT_DOUBLE_EQ(shaft.planeOffset, 3.0);
  EXPECT_NEAR(shaft.depth, 0.25, 1e-12);
  const cad::CadObject& composite = result.objects[4];
  EXPECT_NEAR(composite.cutterExtrusion.depth, 0.6, 1e-12);
}

// Every truncation and a few thousand byte mutations of a valid drawing either read and build,
// or fail with a message; nothing crashes or throws past the reader and the builder.
TEST(CadPipeline, TruncatedAndMutatedDrawingsFailCleanly) {
  std::ifstream in(fixturePath(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that failed to open leaves the text empty; the truncation loop would then run nothing
  // and the mutation loop would take a remainder by zero.
  ASSERT_GT(text.size(), 1000u);
  auto run = [](const std::string& input) {
    try {
      const cad::DxfDocument doc = cad::parseDxfText(input);
      const cad::CadBuildResult result = cad::buildCadObjects(doc);
      EXPECT_TRUE(result.ok || !result.error.empty());
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()), "");
    }
  };
  // Starts with empty input and stops one byte short of the whole drawing.
  for (std::size_t length = 0; length < text.size(); ++length) run(text.substr(0, length));
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(11);
  // The literal is split after \xFF because the letters A to F would otherwise be read as more hex
  // digits.
  const char alphabet[] = "0123456789-+.eE \r\n\t\xFF" "ABCDEFO_x";
  for (int round = 0; round < 3000; ++round) {
    std::string mutated = text;
    // Overwrites up to three bytes and keeps the length; positions may coincide, and the minus one
    // leaves out the terminating null.
    for (int k = 0; k < 3; ++k)
      mutated[random() % mutated.size()] = alphabet[random() % (sizeof alphabet - 1)];
    run(mutated);
  }
}

} // namespace
