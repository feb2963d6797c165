// Every shared sample opens with the status a careful reader gives it; the well-formed ones
// open completely, with every instance typed.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "ifclib/model/file.h"
#include "ifclib/model/warnings.h"
#include "ifclib/schema/schema.h"
#include "support/samples.h"

namespace {

// One row of the table of samples that must be refused. Rows are keyed by bare file name, and a
// sample that has no row is required to open with Ok, so renaming a refused sample means renaming
// its row too.
struct Expected {
  ifclib::OpenStatus status;
  std::size_t line; // of the first error, 0 when not checked
};

// The samples that must not open, and why.
const std::map<std::string, Expected>& failing() {
  using S = ifclib::OpenStatus;
  // The map is built on the first call and then shared. Returning it by reference matters to the
  // caller, which compares an iterator from one call with end() from another; both have to come
  // from the same map.
  static const std::map<std::string, Expected> table = {
      {"edge-illegal-reals-inf-nan.ifc", {S::InvalidSyntax, 21}},           // 1.#INF is no real
      {"edge-no-header-revit2019.ifc", {S::InvalidHeader, 1}},              // starts with DATA;
      {"edge-old-schema-ifc2x-allplan-smiley-west.ifc", {S::UnsupportedSchema, 0}},
      {"edge-schema-ifc4x1-alignment.ifc", {S::UnsupportedSchema, 0}},
      {"edge-schema-ifc4x3-rc4-swept-solid.ifc", {S::UnsupportedSchema, 0}},
      {"edge-step-fail-double-comma.ifc", {S::InvalidSyntax, 8}},
      {"edge-step-fail-invalid-header-entity.ifc", {S::InvalidHeader, 6}}, // FILE_INFO
      {"edge-step-fail-invalid-id-0.ifc", {S::InvalidSyntax, 8}},
      {"edge-step-fail-multiple-duplicate-ids.ifc", {S::InvalidSyntax, 25}},
      {"edge-step-fail-no-header.ifc", {S::InvalidHeader, 2}},
      {"edge-stray-comment-archicad14.ifc", {S::InvalidSyntax, 15}},        // '*//*' after a record
      {"edge-truncated-adt-fjk-project.ifc", {S::UnsupportedSchema, 0}},    // IFC2X_FINAL, and truncated
  };
  return table;
}

// The parameter is the path of one sample, so each file is a test of its own and a failure in one
// does not stop the others.
class SampleFile : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(SampleFile, OpensWithTheExpectedStatus) {
  const std::filesystem::path path = GetParam();
  const std::string name = path.filename().string();
  // The sink is set through a free function, not on a file, so it is replaced again right after
  // the open and does not stay in place for later tests.
  ifclib::setWarningSink([](std::string_view) {});
  ifclib::OpenOptions options;
  options.threads = 2;
  // A refused file still comes back as an object: status(), error() and size() are read from it
  // below in both outcomes.
  auto file = ifclib::File::open(path, options);
  ifclib::setWarningSink({});
  const auto it = failing().find(name);
  if (it != failing().end()) {
    EXPECT_EQ(file->status(), it->second.status) << file->error().message;
    EXPECT_EQ(file->size(), 0u);
    if (it->second.line) {
      EXPECT_EQ(file->error().line, it->second.line) << file->error().message;
    }
    EXPECT_FALSE(file->error().message.empty());
    return;
  }
  // Fatal on purpose, because the checks and the attribute loop below mean nothing for a file that
  // did not open.
  ASSERT_EQ(file->status(), ifclib::OpenStatus::Ok)
      << file->error().message << " at line " << file->error().line;
  EXPECT_GT(file->size(), 0u);
  EXPECT_EQ(file->untypedCount(), 0u);
  EXPECT_FALSE(file->header().fileSchema.identifiers.empty());
  // Read every attribute of the smaller files through the public API (no throw, no crash).
  if (std::filesystem::file_size(path) < 1'000'000) {
    // The values are discarded. What counts is that every index below size() and attributeCount()
    // can be read and turned into text; an exception would fail the test.
    for (std::size_t i = 0; i < file->size(); ++i) {
      const ifclib::Entity e = file->at(i);
      for (std::size_t a = 0; a < e.attributeCount(); ++a) (void)e.get(a).toStep();
    }
  }
}

std::vector<std::filesystem::path> samples() { return testsupport::sampleFiles(".ifc"); }

// Googletest accepts only letters, digits and underscores in these names, so
// edge-real-with-exponent becomes edge_real_with_exponent. Names must also be unique, so two
// samples may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Samples, SampleFile, ::testing::ValuesIn(samples()),
                         [](const ::testing::TestParamInfo<std::filesystem::path>& testInfo) {
                           std::string n = testInfo.param.stem().string();
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });
// When no samples are found the list above is empty and googletest would report the suite as a
// failure; this line permits that state.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SampleFile);

TEST(Samples, ArePresent) {
  STELVANE_REQUIRE_SAMPLES();
  // A minimum, so adding samples needs no change here, while a folder that has lost many of them
  // is noticed instead of just producing fewer tests.
  EXPECT_GE(samples().size(), 60u);
}

TEST(Samples, SpecificContents) {
  STELVANE_REQUIRE_SAMPLES();
  const auto dir = testsupport::samplesDir();
  ifclib::setWarningSink([](std::string_view) {});
  auto escapes = ifclib::File::open(dir / "edge-string-escapes.ifc");
  auto solidus = ifclib::File::open(dir / "edge-solidus-escape-bricscad.ifc");
  auto empty = ifclib::File::open(dir / "edge-empty-multibyte-string.ifc");
  auto bare = ifclib::File::open(dir / "edge-schema-ifc4x3-bare.ifc");
  auto bom = ifclib::File::open(dir / "edge-step-fail-utf8-bom.ifc");
  auto exponent = ifclib::File::open(dir / "edge-real-with-exponent.ifc");
  ifclib::setWarningSink({});
  ASSERT_TRUE(escapes->good());
  // The expected text is UTF-8 spelled out in bytes, which keeps the comparison independent of the
  // encoding of this source file.
  EXPECT_EQ(escapes->byId(1).get(0).asString(), "'a' 1m\xC2\xB3 \xE2\x89\xA4 5m\xC2\xB3 \xE2\x89\xA5 10m\xC2\xB3");
  ASSERT_TRUE(solidus->good());
  EXPECT_EQ(solidus->byId(1001).get("Name").asString(), "Don't");
  EXPECT_EQ(solidus->byId(1002).get("Name").asString(), "'");
  EXPECT_EQ(solidus->byId(1004).get("Name").asString(), "\xC3\x84rger");
  EXPECT_EQ(solidus->byId(1006).get("Name").asString(),
            "This string ends with as special case of solidus escape \xC2\xA7");
  ASSERT_TRUE(empty->good());
  EXPECT_EQ(empty->byId(70).get("Name").asString(), "Test Test Test");
  ASSERT_TRUE(bare->good());
  // The name belongs to the schema object and need not equal the identifier used to find it:
  // IFC4X3 and IFC4X3_ADD2 lead to the same object.
  EXPECT_EQ(bare->schema()->name(), "IFC4X3_ADD2");
  ASSERT_TRUE(bom->good());
  ASSERT_TRUE(exponent->good());
  // An exponent that was dropped would give about 4.44 here, while the comparison tolerates only a
  // few units in the last place.
  EXPECT_DOUBLE_EQ(exponent->byId(72).get(0).asRealList()[1], 4.440892099e-13);
  EXPECT_EQ(exponent->header().fileName.name, "");
}

} // namespace
