// The reports of products that fail to convert, tests/fixtures/geom/conversion-failures.ifc
// (metres): twelve beams whose swept disks have a directrix of no length, a round wall whose
// opening cannot be cut beside one whose opening can, a slab whose surface model converts to no
// triangles, a wall inside its opening, and a proxy that loses four of its five items. Each
// product that loses geometry is said on the "[ifc] " log with its class and id and each item lost
// with its reason (three, then a count); beyond ten products of one class, the rest are counted in
// one line at the end. A wall its opening removes is no failure, and said as a note.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "ifclib/model/warnings.h"
#include "iterator_test_util.h"

namespace {

using namespace itertest;

struct LoggedRun {
  RunResult result;
  std::vector<std::string> warnings;
};

LoggedRun runLogged(const ifclib::File& file, int threads) {
  LoggedRun out;
  ifclib::setWarningSink([&out](std::string_view line) { out.warnings.emplace_back(line); });
  out.result = run(file, allProducts(file), threads);
  ifclib::setWarningSink({});
  return out;
}

std::string girderLine(int k) {
  // girder-k is #18 + 10 (k - 1), its swept disk #12 + 10 (k - 1).
  return "geometry: cannot convert IfcBeam (#" + std::to_string(8 + 10 * k) + "): IfcSweptDiskSolid (#" +
         std::to_string(2 + 10 * k) + "): swept disk directrix has no length";
}

const std::string kSwallowedWallNote =
    "geometry: note on IfcWall (#242): its 1 opening(s) from #252 remove all of it; nothing is left to draw";
const std::string kManyLossesLine =
    "geometry: cannot convert IfcBuildingElementProxy (#263): IfcFaceBasedSurfaceModel (#254): converted to no "
    "triangles; IfcFaceBasedSurfaceModel (#255): converted to no triangles; IfcFaceBasedSurfaceModel (#256): converted "
    "to no triangles (and 1 more failure(s))";

TEST(ConversionFailureLog, EachFailingProductIsNamedWithItsItemAndReason) {
  auto file = openFixture("conversion-failures.ifc");
  std::vector<std::string> expected;
  for (int k = 1; k <= 10; ++k)
    expected.push_back(girderLine(k));
  expected.push_back("geometry: cannot convert IfcWall (#166): IfcOpeningElement (#169): could not be cut from its "
                     "host (first failure: boolean operation failed)");
  expected.push_back("geometry: cannot convert IfcSlab (#229): IfcFaceBasedSurfaceModel (#223): converted to no "
                     "triangles");
  expected.push_back(kSwallowedWallNote);
  expected.push_back(kManyLossesLine);
  expected.push_back("geometry: cannot convert 2 more IfcBeam product(s), the first #118: IfcSweptDiskSolid (#112): "
                     "swept disk directrix has no length");
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const LoggedRun r = runLogged(*file, threads);
    EXPECT_EQ(r.warnings, expected);
    EXPECT_TRUE(r.result.errors);
    // Every failure is kept in the list, also those beyond the log's lines.
    std::size_t girders = 0;
    for (const auto& f : r.result.failures)
      girders += f.entityType == "IfcSweptDiskSolid" && f.reason == "swept disk directrix has no length" ? 1 : 0;
    EXPECT_EQ(girders, 12u);
  }
}

TEST(ConversionFailureLog, AnOpeningThatCannotBeCutIsReportedAgainstTheOpening) {
  auto file = openFixture("conversion-failures.ifc");
  const RunResult r = run(*file, {productNamed(*file, "uncut-wall"), productNamed(*file, "cut-wall")});
  std::vector<std::string> reported;
  for (const auto& f : r.failures)
    reported.push_back(std::to_string(f.productId) + " " + f.entityType + " #" + std::to_string(f.item) + ": " +
                       f.reason);
  EXPECT_EQ(reported, (std::vector<std::string>{"166 IfcOpeningElement #169: could not be cut from its host (first "
                                                "failure: boolean operation failed)"}));
  // The uncut wall is the whole cylinder of radius 1 m and 3 m, 3 pi; the cut one lacks the
  // slab |x| <= 0.5 m of its circle over 1 m of height: 2 (0.5 sqrt(0.75) + pi / 6).
  struct Wall {
    const char* name;
    double volume;
  };
  const Wall walls[] = {{"uncut-wall", 3.0 * kPi}, {"cut-wall", 3.0 * kPi - 2.0 * (0.5 * std::sqrt(0.75) + kPi / 6.0)}};
  for (const Wall& w : walls) {
    SCOPED_TRACE(w.name);
    const Element* e = elementOf(r, productNamed(*file, w.name));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(wellFormed(*e));
    EXPECT_TRUE(closedOriented(*e));
    EXPECT_NEAR(volume(*e), w.volume, w.volume * 2e-3);  // the circle is meshed as chords
    const Box b = localBox(*e);
    const double lo[3] = {-1, -1, 0}, hi[3] = {1, 1, 3};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.min[k], lo[k], 1e-3) << "axis " << k;
      EXPECT_NEAR(b.max[k], hi[k], 1e-3) << "axis " << k;
    }
  }
}

// A product that comes to nothing is reported, not dropped without a word: a slab whose one item
// converts to no triangles.
TEST(ConversionFailureLog, AProductThatComesToNothingIsReported) {
  auto file = openFixture("conversion-failures.ifc");
  const std::int32_t id = productNamed(*file, "flat-faces");
  const RunResult r = run(*file, {id});
  EXPECT_TRUE(r.elements.empty());
  EXPECT_TRUE(r.errors);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures.front().productId, id);
  EXPECT_EQ(r.failures.front().item, 223);
  EXPECT_EQ(r.failures.front().entityType, "IfcFaceBasedSurfaceModel");
  EXPECT_EQ(r.failures.front().reason, "converted to no triangles");
}

// A wall inside its opening is rightly drawn as nothing: one note says so, and it is no failure
// of the iterator (nor of a load that counts them).
TEST(ConversionFailureLog, AHostItsOpeningsRemoveIsANoteNotAFailure) {
  auto file = openFixture("conversion-failures.ifc");
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const std::vector<std::int32_t> ids{productNamed(*file, "swallowed-wall")};
    LoggedRun r;
    ifclib::setWarningSink([&r](std::string_view line) { r.warnings.emplace_back(line); });
    r.result = run(*file, ids, threads);
    ifclib::setWarningSink({});
    EXPECT_TRUE(r.result.elements.empty());
    EXPECT_FALSE(r.result.errors);
    EXPECT_TRUE(r.result.failures.empty());
    EXPECT_EQ(r.warnings, std::vector<std::string>{kSwallowedWallNote});
  }
}

// A product that loses several items has every one of them named, with its reason, in its one
// line (up to three, then how many more), and keeps what converts: the 1 x 0.2 x 1 m box.
TEST(ConversionFailureLog, AProductLineNamesEachItemItLost) {
  auto file = openFixture("conversion-failures.ifc");
  const std::int32_t id = productNamed(*file, "many-losses");
  std::vector<std::string> warnings;
  ifclib::setWarningSink([&warnings](std::string_view line) { warnings.emplace_back(line); });
  const RunResult r = run(*file, {id});
  ifclib::setWarningSink({});
  EXPECT_EQ(warnings, std::vector<std::string>{kManyLossesLine});
  EXPECT_TRUE(r.errors);
  std::vector<std::int32_t> items;
  for (const auto& f : r.failures)
    items.push_back(f.item);
  EXPECT_EQ(items, (std::vector<std::int32_t>{254, 255, 256, 257}));
  ASSERT_EQ(r.elements.size(), 1u);
  EXPECT_NEAR(volume(r.elements.front()), 0.2, 1e-12);
}

} // namespace

namespace {

// tests/fixtures/geom/self-cuts.ifc (millimetres): a hooked bar (a swept disk along a line, an arc
// and a line) cut from itself three ways. Such cuts used to keep OpenCASCADE in its coincident
// edges and faces for minutes; each product must come back within seconds with what happened
// said. The watchdog is far above that and only catches a hang: it ends the test program, since a
// conversion cannot be stopped from outside.
TEST(SelfCuts, ABarCutFromItselfComesBackWithTheFailureNamed) {
  auto file = openFixture("self-cuts.ifc");
  struct Case {
    const char* bar;
    bool drawn;       // the bar is drawn (uncut)
    std::string line; // its line on the "[ifc] " log
  };
  const std::vector<Case> cases{
      {"self-voided", true,
       "geometry: cannot convert IfcReinforcingBar (#28): the opening is its own host; it is not cut from itself"},
      {"copy-voided", false,
       "geometry: note on IfcReinforcingBar (#50): its 1 opening(s) from #71 remove all of it; nothing is left to draw"},
      {"boolean-self-cut", false,
       "geometry: cannot convert IfcReinforcingBar (#94): IfcBooleanResult (#88): converted to no triangles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bar);
    const std::int32_t id = productNamed(*file, c.bar);
    auto done = std::async(std::launch::async, [&] {
      std::vector<std::string> warnings;
      ifclib::setWarningSink([&warnings](std::string_view line) { warnings.emplace_back(line); });
      const RunResult r = run(*file, {id});
      ifclib::setWarningSink({});
      return std::make_pair(r, warnings);
    });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "%s: no result after 60 s\n", c.bar);
      std::_Exit(1);
    }
    const auto [r, warnings] = done.get();
    const Element* e = elementOf(r, id);
    EXPECT_EQ(e != nullptr && !e->faces.empty(), c.drawn);
    EXPECT_EQ(warnings, std::vector<std::string>{c.line});
  }
}

} // namespace
