/*
 * Runs whole IFC loads on fixture, generated and sample models and checks what comes back: the
 * handoff, the log lines, the progress reports or the exception. Settings reach a load by two
 * ways, the LoadOptions built by the helpers here and environment variables set through ScopedEnv,
 * so both must be in place before the load is called. A CapturedLog likewise has to exist before
 * the load whose lines it is asked about. Most tests call the pipeline directly; those on failures
 * also replace the extraction step, or go through IfcLoadJob to check the text a user would see.
 */
#include "ifc/pipeline/load_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ifc/pipeline/load_job.h"
#include "pipeline_test_support.h"

namespace {

using pipelinetest::CapturedLog;
using pipelinetest::ScopedEnv;

// Collects reports through trace. Appending takes the mutex because a load may report from a
// thread other than the test's; the tests read the vector once the load has returned.
struct ProgressTrace {
  std::mutex mutex;
  std::vector<ifc::LoadPipelineProgress> reports;
};

void trace(const ifc::LoadPipelineProgress& report, void* user) {
  // The user pointer must be the ProgressTrace handed to the pipeline together with this callback;
  // nothing here checks it for null or for its type.
  auto* t = static_cast<ProgressTrace*>(user);
  std::lock_guard<std::mutex> lock(t->mutex);
  t->reports.push_back(report);
}

// The baseline for nearly every test. The options keep the address of the test environment, not a
// copy of it, so that environment has to outlive each load made with them.
ifc::LoadOptions structuralOptions() {
  ifc::LoadOptions options;
  options.typeFilter = ifc::makeStructuralTypeFilter();
  options.process.environment = &pipelinetest::environment();
  return options;
}

// Starts from structuralOptions so that the environment pointer stays set, then replaces the whole
// filter. Adding to the structural filter's types instead would still count as a filter and bring
// back the filter's log line.
ifc::LoadOptions loadAllOptions() {
  ifc::LoadOptions options = structuralOptions();
  options.typeFilter = ifc::TypeFilter{true, {}, {}};
  return options;
}

// A linear search that returns a pointer into the handoff's own vector, null when the id was not
// loaded. The pointer is good only while the handoff lives and its product list is unchanged.
const ifc::LoadedProduct* findProduct(const ifc::IfcLoadHandoff& h, std::int32_t id) {
  for (const ifc::LoadedProduct& p : h.products) {
    if (p.expressId == id) return &p;
  }
  return nullptr;
}

// Writes a small IFC4 file holding the given DATA lines after a project with metre units.
std::string writeModel(const testsupport::TempDir& dir, const std::string& name, const std::string& data) {
  // The preamble already uses #1, #2, #5, #6, #10 and #11, so the data must take other ids. It
  // must also end with a newline of its own, since ENDSEC follows it directly. Empty data gives a
  // valid file with a project and no products.
  const std::string path = (dir / name).string();
  // Binary mode keeps the newlines as written on every platform. The stream closes when the
  // function returns, so the file is complete before a test loads it.
  std::ofstream out(path, std::ios::binary);
  out << "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [DesignTransferView]'),'2;1');\n"
         "FILE_NAME('t.ifc','2025-01-01T00:00:00',('T'),('T'),'T','T','None');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n"
         "DATA;\n#1=IFCPROJECT('0proj00000000000000001',$,'P',$,$,$,$,(#11),#5);\n"
         "#2=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n#5=IFCUNITASSIGNMENT((#2));\n#6=IFCCARTESIANPOINT((0.,0.,0.));\n"
         "#10=IFCAXIS2PLACEMENT3D(#6,$,$);\n#11=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#10,$);\n"
      << data << "ENDSEC;\nEND-ISO-10303-21;\n";
  return path;
}

TEST(LoadPipeline, LoadsTheFixtureModel) {
  CapturedLog log;
  ProgressTrace progress;
  ScopedEnv workers("STELVANE2_IFC_WORKERS", "3");
  const std::string path = pipelinetest::fixture("pipeline.ifc");
  std::optional<ifc::IfcLoadHandoff> loaded = ifc::runIfcLoadPipeline(path, structuralOptions(), trace, &progress);
  ASSERT_TRUE(loaded.has_value());
  const ifc::IfcLoadHandoff& h = *loaded;

  // Comparing the whole id list checks the order of the products as well as which ones were
  // loaded.
  std::vector<std::int32_t> ids;
  for (const auto& p : h.products) ids.push_back(p.expressId);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{100, 200, 300, 400, 500}));
  EXPECT_EQ(h.listedProducts, 6u); // wall C has no representation but is listed
  EXPECT_EQ(h.tessellatedProducts, 5u);
  EXPECT_EQ(h.meshGroups, 5u);
  EXPECT_EQ(h.representations, 6u); // rep:105, 205, 305, 405 and the beam's two
  EXPECT_EQ(h.ifcTypes, (std::vector<std::string>{"IfcBeam", "IfcColumn", "IfcSlab", "IfcWall"}));
  EXPECT_EQ(h.sourcePath, path);
  EXPECT_FALSE(h.maxProductsCapApplied);
  EXPECT_FALSE(h.maxTrianglesCapApplied);

  ASSERT_EQ(h.storeys.size(), 3u);
  EXPECT_EQ(h.storeys[0].name, "Level 1");
  EXPECT_EQ(h.storeys[1].name, "Level 2");
  EXPECT_EQ(h.storeys[2].key, records::kUnassignedStoreyKey);
  EXPECT_EQ(h.storeys[2].name, "Unassigned");
  // No finite elevation is greater than DBL_MAX, so an ascending order by elevation leaves the
  // unassigned storey after the real ones.
  EXPECT_EQ(h.storeys[2].elevation, DBL_MAX);

  const ifc::LoadedProduct* wall = findProduct(h, 100);
  ASSERT_NE(wall, nullptr);
  EXPECT_EQ(wall->globalId, "0wallA0000000000000001");
  EXPECT_EQ(wall->name, "Wall A");
  EXPECT_EQ(wall->instanceKey, "rep:105");
  EXPECT_EQ(wall->storeyKey, "0sty100000000000000001");
  EXPECT_FALSE(wall->appearanceIsDefault);
  ASSERT_EQ(wall->propertySets.size(), 1u);
  EXPECT_EQ(wall->propertySets[0].name, "Pset_WallCommon");
  // The beam has two representations, so its instance key comes from the product's id; wall A,
  // with one, is keyed by that representation.
  EXPECT_EQ(findProduct(h, 500)->instanceKey, "product:500");
  EXPECT_EQ(findProduct(h, 400)->storeyKey, records::kUnassignedStoreyKey);
  EXPECT_TRUE(findProduct(h, 400)->appearanceIsDefault);

  // Keys run by storey and then by type name, the unassigned storey last. Draw groups stand in the
  // same order, which is why index 2 below is the group of Level 1 walls.
  const std::vector<ifc::StringPair> keys = {{"0sty100000000000000001", "IfcBeam"},
                                             {"0sty100000000000000001", "IfcSlab"},
                                             {"0sty100000000000000001", "IfcWall"},
                                             {"0sty200000000000000001", "IfcWall"},
                                             {records::kUnassignedStoreyKey, "IfcColumn"}};
  EXPECT_EQ(h.drawGroupKeys, keys);
  ASSERT_EQ(h.drawGroups.size(), 5u);
  std::size_t triangles = 0;
  // Three indices make one triangle. The total of 72 is also what the Caps test relies on when it
  // sets its triangle budgets.
  for (const mesh::DrawGroup& g : h.drawGroups) triangles += g.indices.size() / 3;
  EXPECT_EQ(triangles, 72u);
  // The red wall keeps its colour, stamped with its id.
  const mesh::DrawGroup& walls = h.drawGroups[2];
  // Wall B is on the other storey, so the Level 1 wall group has a single member and every vertex
  // in it must carry id 100.
  ASSERT_EQ(walls.members.size(), 1u);
  for (const mesh::MeshVertex& v : walls.vertices) {
    EXPECT_EQ(v.productId, 100);
    EXPECT_NEAR(v.colour.x, 0.8f, 1e-6);
    EXPECT_NEAR(v.colour.y, 0.1f, 1e-6);
  }

  // Model bounds: the slab's corner at (-2.5, -2.5, 0) to the column's at (10.15, 10.15) and
  // the top of wall B at 6 m.
  EXPECT_NEAR(h.bounds.minX, -2.5f, 1e-5);
  EXPECT_NEAR(h.bounds.minY, -2.5f, 1e-5);
  EXPECT_NEAR(h.bounds.maxX, 10.15f, 1e-5);
  EXPECT_NEAR(h.bounds.maxZ, 6.0f, 1e-5);
  // The origin is the centre of the bounds: (-2.5 + 10.15) / 2 = 3.825 in x and (0 + 6) / 2 = 3 in
  // z.
  EXPECT_NEAR(h.sceneOriginPrecise[0], 3.825, 1e-6);
  EXPECT_NEAR(h.sceneOriginPrecise[2], 3.0, 1e-6);
  // Draw-group vertices are relative to that centre: wall A's lowest corner is at z = 0 - 3.
  EXPECT_NEAR(walls.bounds.minZ, -3.0f, 1e-5);
  // Wall A starts at x = -1 in model coordinates, which becomes -1 - 3.825 = -4.825 once the
  // centre is subtracted.
  EXPECT_NEAR(walls.bounds.minX, -1.0f - 3.825f, 1e-5);

  // The filter line counts against all products in the file: 11 less the 5 excluded gives the 6
  // listed ones expected above.
  EXPECT_NE(std::find(log.infos().begin(), log.infos().end(), "IFC type filter: excluded 5 product(s) of 11"),
            log.infos().end());
  EXPECT_EQ(log.countWarnings("6 IfcProduct(s) listed, 5 tessellated, some products had no storey assignment "
                              "(unassigned storey)"),
            1u);
  // Wall A is the one product with a colour of its own, which leaves 4 of the 5 tessellated
  // products on the default.
  EXPECT_EQ(log.countWarnings("4 of 5 product(s) used default product color (no IfcColourRgb resolved)"), 1u);

  std::lock_guard<std::mutex> lock(progress.mutex);
  ASSERT_FALSE(progress.reports.empty());
  // The first report already has the complete list: phase 0 arrives with done equal to total, both
  // counting listed products and not meshes.
  const ifc::LoadPipelineProgress first = progress.reports.front();
  EXPECT_EQ(first.phase, 0);
  EXPECT_EQ(first.done, 6u);
  EXPECT_EQ(first.total, 6u);
  // Starting at zero makes the strict comparison below also reject a phase 2 report in which
  // nothing is done yet.
  std::size_t lastTessellated = 0;
  int lastPhase = 0;
  for (const auto& r : progress.reports) {
    EXPECT_EQ(r.listed, 6u);
    EXPECT_GE(r.phase, lastPhase); // phases never go back
    lastPhase = r.phase;
    if (r.phase == 2) {
      EXPECT_GT(r.done, lastTessellated); // never repeated, never lower
      // Phase 2 counts products with a mesh, so its total is 5 although 6 are listed; wall C never
      // enters it.
      EXPECT_EQ(r.total, 5u);
      lastTessellated = r.done;
    }
  }
  EXPECT_EQ(lastTessellated, 5u);
  EXPECT_EQ(progress.reports.back().phase, 3);
}

// The allocator is the program's business: a load calls the hook it is handed once, when the
// product loop has freed the extraction's memory and before the draw groups are merged, the one
// that keeps freed memory again once after they are merged, and never the release the program
// keeps for after a reveal.
TEST(LoadPipeline, CallsTheAllocatorHookItIsHandedOnceBeforeTheMerge) {
  // Static storage lets lambdas without captures reach these counters, which the progress callback
  // needs because its only state is the user pointer. The counters are set back to zero below
  // because statics keep their values when the test is repeated in one process.
  static std::atomic<int> releases{0};
  static std::atomic<int> mergeReportsAtRelease{-1};
  static std::atomic<int> mergeReports{0};
  static std::atomic<int> keeps{0};
  static std::atomic<int> mergeReportsAtKeep{-1};
  releases = 0;
  mergeReports = 0;
  keeps = 0;
  ifc::LoadOptions options = structuralOptions();
  options.process.makeRoomFor = [](std::uint64_t bytes) {
    ++releases;
    // Records how far the merge had come when the hook ran. Zero means that no merge report had
    // been made; the initial -1 would show that the hook was never called.
    mergeReportsAtRelease = mergeReports.load();
    EXPECT_GT(bytes, 0u);
  };
  options.process.keepFreedHeap = [] {
    ++keeps;
    // The same snapshot for the second hook. If it equals the final number of merge reports, no
    // merge report came after the hook.
    mergeReportsAtKeep = mergeReports.load();
  };
  // A failure raised inside the hook is enough here: any call at all fails the test, so no counter
  // is needed.
  options.process.releaseFreeHeap = [] { ADD_FAILURE() << "a load never releases the heap outright"; };
  const ifc::LoadPipelineProgressCallback countMerges = [](const ifc::LoadPipelineProgress& report, void*) {
    if (report.phase == ifc::kPhaseMerging) ++mergeReports;
  };
  ASSERT_TRUE(ifc::runIfcLoadPipeline(pipelinetest::fixture("pipeline.ifc"), options, countMerges, nullptr));
  EXPECT_EQ(releases.load(), 1);
  EXPECT_EQ(mergeReportsAtRelease.load(), 0);
  // Without this the two order checks would mean little, since a load that never reported a merge
  // would also show zero at the first hook.
  EXPECT_GT(mergeReports.load(), 0);
  EXPECT_EQ(keeps.load(), 1);
  EXPECT_EQ(mergeReportsAtKeep.load(), mergeReports.load());
}

// A model its device cannot hold is refused once its meshes are post-processed: the assembly,
// the load's peak, never runs (no merge report, no call of the allocator hook it makes), and the
// refusal names the bytes of the draw groups the load would have made, as the reveal counts them.
TEST(LoadPipeline, AModelTooLargeForTheDeviceIsRefusedBeforeItsDrawGroupsAreMade) {
  // Counts two signs of the assembly together, merge reports and calls of makeRoomFor, so that
  // zero proves that neither happened.
  static std::atomic<int> assemblySteps{0};
  const ifc::LoadPipelineProgressCallback countMerges = [](const ifc::LoadPipelineProgress& report, void*) {
    if (report.phase == ifc::kPhaseMerging) ++assemblySteps;
  };
  ifc::LoadOptions options = loadAllOptions();
  options.process.makeRoomFor = [](std::uint64_t) { ++assemblySteps; };
  const std::string path = pipelinetest::fixture("pipeline.ifc");
  // One worker and eight must refuse at the same point and with the same byte count, so the figure
  // may not depend on how the work was split.
  for (const int workers : {1, 8}) {
    SCOPED_TRACE(workers);
    ScopedEnv workerCount("STELVANE2_IFC_WORKERS", std::to_string(workers).c_str());
    CapturedLog log;
    // The options are shared by both passes, and the last limit of the previous pass is still in
    // them. Without the reset the reference load of the second pass would run under that limit.
    options.deviceMemoryBytes.reset();
    const auto unlimited = ifc::runIfcLoadPipeline(path, options, nullptr, nullptr);
    ASSERT_TRUE(unlimited.has_value());
    // The expected size is 44 bytes a vertex and 4 bytes an index, summed in 64 bits. A group of
    // 24 vertices and 36 indices, for example, counts 24 * 44 + 36 * 4 = 1200 bytes.
    std::uint64_t needed = 0;
    for (const mesh::DrawGroup& group : unlimited->drawGroups)
      needed += group.vertices.size() * std::uint64_t{44} + group.indices.size() * std::uint64_t{4};
    ASSERT_GT(needed, 0u);
    // A limit of exactly the groups' bytes is enough.
    for (const std::uint64_t limit : {std::uint64_t{0}, needed - 1, needed}) {
      SCOPED_TRACE(limit);
      options.deviceMemoryBytes = limit;
      // Cleared for each limit, since the load that fits leaves a count behind that would spoil
      // the next refusal check.
      assemblySteps = 0;
      if (limit >= needed) {
        const auto fits = ifc::runIfcLoadPipeline(path, options, countMerges, nullptr);
        ASSERT_TRUE(fits.has_value());
        EXPECT_EQ(fits->drawGroups.size(), unlimited->drawGroups.size());
        // Shows that the counter does move when a load goes through, so the zero expected after a
        // refusal carries weight.
        EXPECT_GT(assemblySteps.load(), 0);
        continue;
      }
      try {
        (void)ifc::runIfcLoadPipeline(path, options, countMerges, nullptr);
        // Reached only when the load returned normally. Exceptions of other types are not caught
        // here and fail the test by leaving it.
        ADD_FAILURE() << "the load was not refused";
      } catch (const ifc::ModelTooLargeError& refused) {
        EXPECT_EQ(refused.neededBytes(), needed);
        EXPECT_EQ(refused.availableBytes(), limit);
        // The exception's text has to be the one that modelTooLargeText builds from the same two
        // numbers, so the wording lives in one place.
        EXPECT_EQ(std::string(refused.what()), ifc::modelTooLargeText(needed, limit));
      }
      EXPECT_EQ(assemblySteps.load(), 0) << "the assembly ran";
    }
  }
}

// At 5.5 million metres neighbouring float values are 0.5 m apart, so a 10 mm cube stored in
// absolute single precision would collapse or be blown up. It survives only if the origin is
// subtracted in double precision before the coordinates are narrowed.
TEST(LoadPipeline, KeepsMillimetresOfACubeFarFromTheOrigin) {
  const std::string path = pipelinetest::fixture("far-cube.ifc");
  for (const char* mode : {"internal", "outer"}) {
    SCOPED_TRACE(mode);
    ScopedEnv iteratorMode("STELVANE2_IFC_ITERATOR_MODE", mode);
    CapturedLog log;
    const auto h = ifc::runIfcLoadPipeline(path, structuralOptions(), nullptr, nullptr);
    ASSERT_TRUE(h.has_value());
    ASSERT_EQ(h->drawGroups.size(), 1u);
    const mesh::Aabb& box = h->drawGroups[0].bounds;
    // The extents alone would not show a vertex shifted within the box, which is why the edge
    // lengths are checked as well.
    EXPECT_NEAR(box.maxX - box.minX, 0.01, 1e-4);
    EXPECT_NEAR(box.maxY - box.minY, 0.01, 1e-4);
    EXPECT_NEAR(box.maxZ - box.minZ, 0.01, 1e-4);
    // Every edge of every triangle is 10 mm long or a face diagonal.
    const auto& v = h->drawGroups[0].vertices;
    const auto& idx = h->drawGroups[0].indices;
    for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
      for (int e = 0; e < 3; ++e) {
        // The remainder closes the triangle: for e = 2 the edge runs from the third corner back to
        // the first.
        const float len = mesh::length(v[idx[t + e]].position - v[idx[t + (e + 1) % 3]].position);
        const bool side = std::abs(len - 0.01f) < 1e-4f;
        // A face diagonal is about 14.14 mm against 10 mm for a side, so the 0.1 mm tolerance
        // cannot confuse the two.
        const bool diagonal = std::abs(len - 0.01f * std::sqrt(2.0f)) < 1e-4f;
        EXPECT_TRUE(side || diagonal) << len;
      }
    }
    // The large part of the coordinates is kept in the double precision origin. In z, 100.005 is
    // the middle of a 10 mm cube that reaches from 100 to 100.01.
    EXPECT_NEAR(h->sceneOriginPrecise[0], 5500000.0, 1e-6);
    EXPECT_NEAR(h->sceneOriginPrecise[1], 5500000.0, 1e-6);
    EXPECT_NEAR(h->sceneOriginPrecise[2], 100.005, 1e-6);
  }
}

// Coordinates that single precision cannot hold would frame the camera at infinity and show an
// empty view for a load that succeeded.
TEST(LoadPipeline, LeavesOutProductsBeyondSinglePrecisionAndSaysSo) {
  const std::string path = pipelinetest::fixture("out-of-range.ifc");
  for (const char* mode : {"internal", "outer"}) {
    SCOPED_TRACE(mode);
    ScopedEnv iteratorMode("STELVANE2_IFC_ITERATOR_MODE", mode);
    CapturedLog log;
    const auto h = ifc::runIfcLoadPipeline(path, structuralOptions(), nullptr, nullptr);
    ASSERT_TRUE(h.has_value());
    ASSERT_EQ(h->drawGroups.size(), 1u);
    std::vector<std::int32_t> members;
    // Members are keyed by product id, so the keys tell which products made it into the group.
    for (const auto& [id, ref] : h->drawGroups[0].members) members.push_back(id);
    EXPECT_EQ(members, std::vector<std::int32_t>{100});
    // One left-out product that still entered the bounds would make at least one of these six
    // values infinite or huge, so the bounds must be built from the kept product alone.
    for (const float v : {h->bounds.minX, h->bounds.minY, h->bounds.minZ, h->bounds.maxX, h->bounds.maxY,
                          h->bounds.maxZ}) {
      EXPECT_TRUE(std::isfinite(v));
    }
    // An extent of 1 m shows that the bounds enclose only the kept product, not merely that they
    // are finite.
    EXPECT_NEAR(h->bounds.maxZ - h->bounds.minZ, 1.0, 1e-4);
    // One line per extraction: the outer mode's shards each say what they left out.
    const std::string reason = " product(s) left out: coordinates not finite or farther than 1e15 m from the origin";
    std::size_t leftOut = 0;
    for (const std::string& line : log.warnings()) {
      const std::size_t at = line.find(reason);
      // The prefix is 16 characters long, so the number lies between position 16 and the start of
      // the reason. In "IFC geometry of 2 product(s) left out" the reason starts at 17 and the
      // substring is "2".
      if (line.rfind("IFC geometry of ", 0) == 0 && at != std::string::npos) leftOut += std::stoul(line.substr(16, at - 16));
    }
    // The sum must be 2 in both modes, whether one extraction reports both products or two shards
    // report one each.
    EXPECT_EQ(leftOut, 2u);
  }
  // The internal mode is one extraction over all products, so here the exact line can be expected,
  // with the full count and the first id.
  ScopedEnv iteratorMode("STELVANE2_IFC_ITERATOR_MODE", "internal");
  CapturedLog log;
  ASSERT_TRUE(ifc::runIfcLoadPipeline(path, structuralOptions(), nullptr, nullptr).has_value());
  EXPECT_EQ(log.countWarnings("IFC geometry of 2 product(s) left out: coordinates not finite or farther than 1e15 m "
                              "from the origin (first: #200)"),
            1u);
}

TEST(LoadPipeline, TypeFilterLineOnlyWithAFilter) {
  const std::string path = pipelinetest::fixture("pipeline.ifc");
  // Keeps the lines that begin with the prefix; searching with rfind from position 0 compares at
  // the start only. Returning the lines themselves lets a test check both their number and their
  // text.
  auto filterLines = [](const CapturedLog& log) {
    std::vector<std::string> lines;
    for (const std::string& line : log.infos()) {
      if (line.rfind("IFC type filter:", 0) == 0) lines.push_back(line);
    }
    return lines;
  };
  {
    CapturedLog log;
    const auto h = ifc::runIfcLoadPipeline(path, loadAllOptions(), nullptr, nullptr);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->listedProducts, 11u);
    EXPECT_TRUE(filterLines(log).empty());
    // Spatial elements and the table are listed too; only what has a body is loaded.
    EXPECT_EQ(h->products.size(), 6u);
    // These are the four structural types and the four that the next block adds to the filter.
    EXPECT_EQ(h->ifcTypes.size(), 8u);
  }
  {
    CapturedLog log;
    // A filter that happens to let everything through is still a filter. The line is therefore
    // written with a count of 0, while the load-all options above write none.
    ifc::LoadOptions keepEverything = structuralOptions();
    for (const char* type : {"IfcSite", "IfcBuilding", "IfcBuildingStorey", "IfcFurnishingElement"}) {
      keepEverything.typeFilter.types.insert(type);
    }
    ASSERT_TRUE(ifc::runIfcLoadPipeline(path, keepEverything, nullptr, nullptr).has_value());
    EXPECT_EQ(filterLines(log), (std::vector<std::string>{"IFC type filter: excluded 0 product(s) of 11"}));
  }
}

// Zero switches a cap off. A cap is flagged and warned about only when it really leaves products
// out, so a limit equal to what the model holds counts as not applied.
TEST(LoadPipeline, Caps) {
  struct Case {
    const char* name;
    std::uint64_t maxProducts;
    std::uint64_t maxTriangles;
    std::vector<std::int32_t> loaded;
    bool productCap;
    bool triangleCap;
    std::string warning; // empty: no cap warning at all
  };
  // The first three products hold 36 of the 72 triangles. A budget of 36 is used up with products
  // still to come, so the flag is set; a budget of 35 is passed within product 300, which is then
  // dropped whole. A budget of 72 is also used up exactly, but with nothing left to skip, so no
  // flag is set.
  const Case cases[] = {
      {"no caps", 0, 0, {100, 200, 300, 400, 500}, false, false, ""},
      {"product cap cuts", 2, 0, {100, 200}, true, false,
       "IFC load cap: tessellating first 2 of 6 IfcProduct(s) (maxProducts)"},
      {"product cap at the count", 6, 0, {100, 200, 300, 400, 500}, false, false, ""},
      {"product cap above the count", 60, 0, {100, 200, 300, 400, 500}, false, false, ""},
      {"budget reached exactly", 0, 36, {100, 200, 300}, false, true,
       "IFC load cap: triangle budget 36 reached; skipping remaining products"},
      {"budget exceeded inside a product", 0, 35, {100, 200}, false, true,
       "IFC load cap: triangle budget 35 reached; skipping remaining products"},
      {"budget covers everything", 0, 72, {100, 200, 300, 400, 500}, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    ifc::LoadOptions options = structuralOptions();
    options.maxProducts = c.maxProducts;
    options.maxTriangles = c.maxTriangles;
    // An arbitrary value that the pipeline is expected to hand through unchanged, whichever caps
    // apply.
    options.warnGpuMib = 123;
    const auto h = ifc::runIfcLoadPipeline(pipelinetest::fixture("pipeline.ifc"), options, nullptr, nullptr);
    ASSERT_TRUE(h.has_value());
    std::vector<std::int32_t> ids;
    for (const auto& p : h->products) ids.push_back(p.expressId);
    EXPECT_EQ(ids, c.loaded);
    EXPECT_EQ(h->maxProductsCapApplied, c.productCap);
    EXPECT_EQ(h->maxTrianglesCapApplied, c.triangleCap);
    // Caps cut what is tessellated, not what is listed, so the count of listed products stays the
    // same in every case.
    EXPECT_EQ(h->listedProducts, 6u);
    EXPECT_EQ(h->warnGpuMib, 123u);
    // The types of capped products are still listed.
    EXPECT_EQ(h->ifcTypes.size(), 4u);
    bool anyCapWarning = false;
    // Any line with the cap prefix counts, so a case without a cap also fails on a warning with
    // unexpected wording.
    for (const std::string& w : log.warnings()) anyCapWarning |= w.rfind("IFC load cap:", 0) == 0;
    if (c.warning.empty()) {
      EXPECT_FALSE(anyCapWarning);
    } else {
      EXPECT_EQ(log.countWarnings(c.warning), 1u);
    }
  }
}

TEST(LoadPipeline, FailuresWarnOnceAndReturnNothing) {
  testsupport::TempDir dir;
  const std::string missing = (dir / "missing.ifc").string();
  const std::string garbage = (dir / "garbage.ifc").string();
  // The temporary stream is destroyed at the end of the statement, which writes the file out
  // before any load opens it.
  std::ofstream(garbage) << "this is not a STEP file\n";
  // The project in the preamble is not an IfcProduct, so the file parses well and still lists
  // nothing.
  const std::string noProducts = writeModel(dir, "no-products.ifc", "");
  const std::string onlyFurniture =
      writeModel(dir, "furniture.ifc",
                 "#20=IFCFURNISHINGELEMENT('0furn00000000000000001',$,'Table',$,$,$,$,$);\n"
                 "#21=IFCFURNISHINGELEMENT('0furn00000000000000002',$,'Chair',$,$,$,$,$);\n");
  // A wall and a slab pass the structural filter but have no representation, so the load gets as
  // far as the extraction and fails only for want of a mesh.
  const std::string noGeometry =
      writeModel(dir, "no-geometry.ifc",
                 "#20=IFCWALL('0wall00000000000000001',$,'W',$,$,$,$,$,.STANDARD.);\n"
                 "#21=IFCSLAB('0slab00000000000000001',$,'S',$,$,$,$,$,.FLOOR.);\n");
  struct Case {
    std::string path;
    std::string warning;
  };
  // Each case stops at a later stage than the one before it: opening the file, listing the
  // products, filtering them, and making meshes.
  const Case cases[] = {
      {missing, "read error: " + missing},
      {noProducts, "No IfcProduct instances in: " + noProducts},
      {onlyFurniture, "IFC type filter excluded all 2 IfcProduct instance(s): " + onlyFurniture},
      {noGeometry, "IFC load produced no mesh geometry for any of 2 IfcProduct instance(s): " + noGeometry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CapturedLog log;
    EXPECT_FALSE(ifc::runIfcLoadPipeline(c.path, structuralOptions(), nullptr, nullptr).has_value());
    EXPECT_EQ(log.countWarnings(c.warning), 1u) << (log.warnings().empty() ? "" : log.warnings().back());
  }
  {
    CapturedLog log;
    EXPECT_FALSE(ifc::runIfcLoadPipeline(garbage, structuralOptions(), nullptr, nullptr).has_value());
    // The failure text, then the library's reason with the place.
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{"missing or invalid header: " + garbage,
                                                         garbage + ":1: missing ISO-10303-21; at the start of the file (byte 0)"}));
  }
  // Through the job, a failed pipeline reads "IFC load failed: " and the path.
  CapturedLog log;
  ifc::IfcLoadJob job;
  // The load goes on after start returns, so the test polls until the job has stopped and reads
  // the error text only then.
  job.start(noGeometry, structuralOptions(), nullptr, nullptr);
  while (job.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(job.errorText(), "IFC load failed: " + noGeometry);
}

// Each invalid variable the load reads is one warning per load, in either mode.
TEST(LoadPipeline, InvalidVariablesAreWarnedOncePerLoad) {
  // Each value is bad in its own way: a word where a number is due, a number far too large, a
  // negative number and an unknown mode name.
  ScopedEnv workers("STELVANE2_IFC_WORKERS", "many");
  ScopedEnv linear("STELVANE2_IFC_LINEAR_DEFLECTION", "1e300");
  ScopedEnv angular("STELVANE2_IFC_ANGULAR_DEFLECTION", "-1");
  ScopedEnv reuse("STELVANE2_IFC_REUSE_MODE", "sometimes");
  for (const char* mode : {"internal", "outer"}) {
    SCOPED_TRACE(mode);
    ScopedEnv iteratorMode("STELVANE2_IFC_ITERATOR_MODE", mode);
    CapturedLog log;
    ASSERT_TRUE(ifc::runIfcLoadPipeline(pipelinetest::fixture("pipeline.ifc"), structuralOptions(), nullptr, nullptr));
    // In outer mode several shards work with these settings, so one warning each means that the
    // variables are not read and reported again by every shard.
    for (const char* warning :
         {"Ignoring invalid STELVANE2_IFC_WORKERS=\"many\"",
          "Ignoring invalid STELVANE2_IFC_LINEAR_DEFLECTION=\"1e300\"; using default 0.100000",
          "Ignoring invalid STELVANE2_IFC_ANGULAR_DEFLECTION=\"-1\"; using default 0.500000",
          "Ignoring invalid STELVANE2_IFC_REUSE_MODE=\"sometimes\"; expected \"disabled\", \"permissive\", "
          "\"cache-shapes\", or \"permissive-cache-shapes\"; using disabled"})
      EXPECT_EQ(log.countWarnings(warning), 1u) << warning;
    const auto infos = log.infos();
    EXPECT_NE(std::find(infos.begin(), infos.end(),
                        "IFC load workers: 16 (default=16, hardware_concurrency=" +
                            std::to_string(std::thread::hardware_concurrency()) + ")"),
              infos.end());
  }
}

TEST(LoadPipeline, ExtractionProgressByMode) {
  struct Case {
    const char* mode;
    const char* workers;
    std::size_t phaseOneReports; // from the shards or the iterator hook plus the final one
  };
  // Outer with one worker makes no phase-1 report; with seven workers and five products every
  // shard reports once, the empty ones too.
  for (const Case& c : {Case{"outer", "1", 0}, Case{"outer", "7", 7}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.workers);
    ScopedEnv mode("STELVANE2_IFC_ITERATOR_MODE", c.mode);
    ScopedEnv workers("STELVANE2_IFC_WORKERS", c.workers);
    CapturedLog log;
    ProgressTrace progress;
    ASSERT_TRUE(ifc::runIfcLoadPipeline(pipelinetest::fixture("pipeline.ifc"), structuralOptions(), trace, &progress));
    std::size_t phaseOne = 0, lastDone = 0;
    for (const auto& r : progress.reports) {
      if (r.phase != 1) continue;
      ++phaseOne;
      // Shards finish in any order, yet the running count may not drop from one report to the
      // next. Equal values are allowed because an empty shard adds nothing.
      EXPECT_GE(r.done, lastDone);
      // The total is the 6 listed products while done ends at 5, since wall C yields no mesh.
      // Phase 1 therefore never reaches its total on this model.
      EXPECT_EQ(r.total, 6u);
      lastDone = r.done;
    }
    EXPECT_EQ(phaseOne, c.phaseOneReports);
    if (phaseOne > 0) {
      EXPECT_EQ(lastDone, 5u);
    }
    // Having more workers than products leaves some shards empty, and an empty shard must not be
    // taken for a failed one.
    EXPECT_FALSE(log.hasWarningStartingWith("IFC parallel extraction"));
  }
  // Internal: the hook's reports end with the count of mesh groups.
  ScopedEnv mode("STELVANE2_IFC_ITERATOR_MODE", "internal");
  CapturedLog log;
  ProgressTrace progress;
  ASSERT_TRUE(ifc::runIfcLoadPipeline(pipelinetest::fixture("pipeline.ifc"), structuralOptions(), trace, &progress));
  std::vector<std::size_t> phaseOne;
  for (const auto& r : progress.reports) {
    if (r.phase == 1) phaseOne.push_back(r.done);
  }
  // At least two reports are needed so that the opening zero and the closing count are separate
  // calls.
  ASSERT_GE(phaseOne.size(), 2u);
  EXPECT_EQ(phaseOne.front(), 0u);
  EXPECT_EQ(phaseOne.back(), 5u);
}

// An extraction step that fails for the products it is told to, and extracts the rest.
ifc::GeometryExtractor failingFor(std::set<std::int32_t> ids, bool stdException = true, bool markPartial = false) {
  // Captures by value, so the extractor stays usable after the arguments are gone and can be
  // called from several shards at once without shared state.
  return [ids, stdException, markPartial](ifc::ExtractionSource& source, const std::vector<ifc::ListedProduct>& products,
                                          ifc::ExtractionStats* stats, int threads, ifc::ExtractionProgressFn progress,
                                          void* user) {
    // The check runs before any geometry is made, so one listed id fails the whole call. In outer
    // mode that costs the complete shard, not just the named product.
    for (const ifc::ListedProduct& p : products) {
      if (ids.count(p.expressId) == 0) continue;
      if (stdException) throw std::runtime_error("boom");
      // An int is not a std::exception, so it reaches the handlers that have no message to quote
      // and must write "unknown error".
      throw 7;
    }
    ifc::MeshGroupMap groups = ifc::extractProductGeometry(source, products, stats, threads, progress, user);
    // Set after the real extraction, so that its result is complete and only the flag claims
    // otherwise. Callers may pass no stats.
    if (markPartial && stats) stats->partial = true;
    return groups;
  };
}

TEST(LoadPipeline, ExtractionFailures) {
  const std::string path = pipelinetest::fixture("pipeline.ifc");
  struct Case {
    const char* name;
    const char* mode;
    const char* workers;
    ifc::GeometryExtractor extract;
    std::vector<std::int32_t> loaded; // empty: the load returns nothing
    std::vector<std::string> warnings; // each written exactly once
  };
  const std::string noGeometry = "IFC load produced no mesh geometry for any of 6 IfcProduct instance(s): " + path;
  // With three workers the six listed products are split in consecutive pairs: shard 0 has 100 and
  // 200, shard 1 has 300 and 400, shard 2 has 500 and 600. Failing 300 therefore also loses 400
  // and leaves 100, 200 and 500. Product 600 has no mesh, so losing shard 2 removes only 500 from
  // the result.
  const Case cases[] = {
      {"one shard throws", "outer", "3", failingFor({300}), {100, 200, 500},
       {"Worker extraction failed: boom", "IFC parallel extraction: shard 1 failed; 2 product(s) skipped",
        "IFC parallel extraction: shard 1 failed with: boom"}},
      {"one shard throws something else", "outer", "3", failingFor({600}, false), {100, 200, 300, 400},
       {"Worker extraction failed: unknown error", "IFC parallel extraction: shard 2 failed; 2 product(s) skipped",
        "IFC parallel extraction: shard 2 failed with: unknown error"}},
      {"every shard throws", "outer", "3", failingFor({100, 300, 500}), {},
       {"IFC parallel extraction: shard 0 failed; 2 product(s) skipped",
        "IFC parallel extraction: shard 0 failed with: boom",
        "IFC parallel extraction: shard 2 failed; 2 product(s) skipped",
        "IFC parallel extraction: shard 2 failed with: boom",
        "IFC parallel extraction: all 3 shards failed; load aborted"}},
      {"the internal iterator throws", "internal", "4", failingFor({100}), {},
       {"IFC internal iterator extraction failed: boom", noGeometry}},
      {"the internal iterator is partial", "internal", "4", failingFor({}, true, true), {100, 200, 300, 400, 500},
       {"IFC internal iterator produced partial geometry; retaining successful products"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv mode("STELVANE2_IFC_ITERATOR_MODE", c.mode);
    ScopedEnv workers("STELVANE2_IFC_WORKERS", c.workers);
    CapturedLog log;
    const auto h = ifc::runIfcLoadPipelineWith(path, structuralOptions(), nullptr, nullptr, c.extract);
    // Stops here on a mismatch, because the id comparison below needs to know that the handoff is
    // there exactly when products are expected.
    ASSERT_EQ(h.has_value(), !c.loaded.empty());
    if (h) {
      std::vector<std::int32_t> ids;
      for (const auto& p : h->products) ids.push_back(p.expressId);
      EXPECT_EQ(ids, c.loaded);
      EXPECT_EQ(h->tessellatedProducts, c.loaded.size());
    }
    for (const std::string& w : c.warnings) EXPECT_EQ(log.countWarnings(w), 1u) << w;
    // A shard's reason follows the line that reports the shard.
    const std::vector<std::string> warnings = log.warnings();
    for (std::size_t i = 0; i + 1 < warnings.size(); ++i) {
      if (!warnings[i].starts_with("IFC parallel extraction: shard ") || !warnings[i].ends_with("product(s) skipped"))
        continue;
      // Cuts the line at its semicolon and appends " with: ", so "shard 1 failed; 2 product(s)
      // skipped" must be followed by "shard 1 failed with: " and the reason. Lines of two failed
      // shards may not be mixed.
      EXPECT_TRUE(warnings[i + 1].starts_with(warnings[i].substr(0, warnings[i].find(';')) + " with: ")) << warnings[i];
    }
  }
  // A failure that escapes the shard's own handling (here the shard's warning line cannot be
  // written) is reported with its reason too.
  {
    ScopedEnv mode("STELVANE2_IFC_ITERATOR_MODE", "outer");
    ScopedEnv workers("STELVANE2_IFC_WORKERS", "3");
    std::mutex mutex;
    std::vector<std::string> warnings;
    const base::ScopedIfcLogSink sink([&](base::IfcLogLevel level, const std::string& line) {
      // Throws while the shard is reporting its first failure, so the second error leaves the
      // shard's own handler. This is done before the lock is taken, and the refused line is not
      // stored.
      if (line.find("Worker extraction failed") != std::string::npos) throw std::runtime_error("log refused");
      std::lock_guard<std::mutex> lock(mutex);
      if (level == base::IfcLogLevel::Warning) warnings.push_back(line);
    });
    const auto h = ifc::runIfcLoadPipelineWith(path, structuralOptions(), nullptr, nullptr, failingFor({300}));
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->tessellatedProducts, 3u);
    // A raw sink receives each line with its "[ifc] " tag and newline, which the CapturedLog
    // comparisons in this test do without. The reason is the later "log refused", not the "boom"
    // that began it.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "[ifc] IFC parallel extraction: shard 1 failed with: log refused\n"),
              1);
  }
  // Where nothing catches (the load thread's own extraction), the error leaves the pipeline for
  // the job to report.
  {
    ScopedEnv mode("STELVANE2_IFC_ITERATOR_MODE", "outer");
    ScopedEnv workers("STELVANE2_IFC_WORKERS", "1");
    CapturedLog log;
    // With one worker the outer mode has no shard whose loss could be survived, so the original
    // exception type must come through unchanged.
    EXPECT_THROW((void)ifc::runIfcLoadPipelineWith(path, structuralOptions(), nullptr, nullptr, failingFor({100})),
                 std::runtime_error);
  }
  {
    ScopedEnv mode("STELVANE2_IFC_ITERATOR_MODE", "internal");
    CapturedLog log;
    // The internal mode turns a std::exception into a warning, as the table above shows, but a
    // thrown int passes through it as an int.
    EXPECT_THROW((void)ifc::runIfcLoadPipelineWith(path, structuralOptions(), nullptr, nullptr, failingFor({100}, false)),
                 int);
  }
}

// Regression: memory that ran out in the extraction was taken for a failed extraction (the load
// then ended with "no mesh geometry", the true reason only on an earlier line) or for a failed
// shard (the load succeeded with the other shards' products). It fails the load, in every mode,
// with a text that names the memory and the stage; the job shows it behind its own text.
TEST(LoadPipeline, MemoryThatRunsOutFailsTheLoadNamingTheStage) {
  const std::string path = pipelinetest::fixture("pipeline.ifc");
  // Runs out of memory only when product 300 is in the list it is given. With three shards that is
  // the middle one alone, which is the case where the other shards could hide the loss.
  const ifc::GeometryExtractor exhausted = [](ifc::ExtractionSource& source,
                                              const std::vector<ifc::ListedProduct>& products,
                                              ifc::ExtractionStats* stats, int threads,
                                              ifc::ExtractionProgressFn progress, void* user) {
    for (const ifc::ListedProduct& p : products)
      if (p.expressId == 300) throw std::bad_alloc();
    return ifc::extractProductGeometry(source, products, stats, threads, progress, user);
  };
  // makeRoomFor is called after the extraction and before the merge, so throwing from it places
  // the failure in the assembly stage without using up real memory.
  const auto exhaustedAssembly = [](std::uint64_t) { throw std::bad_alloc(); };
  struct Case {
    const char* name;
    const char* mode;
    const char* workers;
    bool assemblyRunsOut; // else the extraction does
    const char* text;
  };
  const Case cases[] = {
      {"internal iterator", "internal", "4", false, "memory ran out while extracting the geometry"},
      {"one of three outer shards", "outer", "3", false, "memory ran out while extracting the geometry"},
      {"the one outer iterator", "outer", "1", false, "memory ran out while extracting the geometry"},
      {"assembly on several threads", "internal", "4", true, "memory ran out while assembling the draw groups"},
      {"assembly on one thread", "outer", "1", true, "memory ran out while assembling the draw groups"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv mode("STELVANE2_IFC_ITERATOR_MODE", c.mode);
    ScopedEnv workers("STELVANE2_IFC_WORKERS", c.workers);
    ifc::LoadOptions options = structuralOptions();
    if (c.assemblyRunsOut) options.process.makeRoomFor = exhaustedAssembly;
    // Both branches must have one type, so the plain function is wrapped first. In the assembly
    // cases the real extraction runs and has to succeed.
    const ifc::GeometryExtractor extract = c.assemblyRunsOut ? ifc::GeometryExtractor(ifc::extractProductGeometry) : exhausted;
    CapturedLog log;
    // Stays in place when nothing is thrown, so the comparison below then fails with a readable
    // text.
    std::string what = "<nothing thrown>";
    try {
      (void)ifc::runIfcLoadPipelineWith(path, options, nullptr, nullptr, extract);
    } catch (const std::bad_alloc& error) {
      // The exception must still be a std::bad_alloc, so that callers can tell it from other
      // errors, while its text now names the stage.
      what = error.what();
    }
    EXPECT_EQ(what, c.text);
    // None of the three ordinary failure paths may have handled the error, since each would report
    // a different cause.
    EXPECT_FALSE(log.hasWarningStartingWith("IFC load produced no mesh geometry"));
    EXPECT_FALSE(log.hasWarningStartingWith("IFC parallel extraction"));
    EXPECT_FALSE(log.hasWarningStartingWith("IFC internal iterator extraction failed"));

    // The job gets a loader that uses this case's extractor. It holds the extractor by reference,
    // which works because the job is waited for inside the same pass of the loop.
    ifc::IfcLoadJob job([&extract](const std::string& p, const ifc::LoadOptions& o,
                                   ifc::LoadPipelineProgressCallback cb, void* u) {
      return ifc::runIfcLoadPipelineWith(p, o, cb, u, extract);
    });
    job.start(path, options, nullptr, nullptr);
    while (job.isRunning()) std::this_thread::yield();
    EXPECT_EQ(job.status(), ifc::kJobFailed);
    EXPECT_EQ(job.errorText(), std::string("IFC load failed: ") + c.text);
  }
}

// --- Sample files -------------------------------------------------------------------------------

class HandoffDeterminism : public ::testing::TestWithParam<std::string> {};

TEST_P(HandoffDeterminism, AgreesAcrossModesAndWorkerCounts) {
  // Parameters come in two forms: a full path for the fixture, known by its slash, and a bare file
  // name for a sample. Only bare names depend on the sample directory.
  const bool fixtureFile = GetParam().find('/') != std::string::npos;
  if (!fixtureFile) STELVANE_REQUIRE_SAMPLES();
  const std::string path = fixtureFile ? GetParam() : pipelinetest::sample(GetParam());
  CapturedLog log;
  // Filled by the first combination, internal with one worker. The other seven are compared with
  // it, so a difference always means a departure from the single-worker internal result.
  std::optional<ifc::IfcLoadHandoff> reference;
  for (const char* mode : {"internal", "outer"}) {
    for (const char* workers : {"1", "2", "3", "7"}) {
      SCOPED_TRACE(std::string(mode) + " with " + workers + " workers");
      ScopedEnv iteratorMode("STELVANE2_IFC_ITERATOR_MODE", mode);
      ScopedEnv workerCount("STELVANE2_IFC_WORKERS", workers);
      std::optional<ifc::IfcLoadHandoff> h = ifc::runIfcLoadPipeline(path, loadAllOptions(), nullptr, nullptr);
      ASSERT_TRUE(h.has_value());
      if (!reference) {
        // Moves the handoff out instead of copying it, so the loop must continue at once and not
        // compare h.
        reference = std::move(h);
        continue;
      }
      EXPECT_EQ(pipelinetest::firstDifference(*reference, *h), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, HandoffDeterminism,
                         ::testing::Values(pipelinetest::fixture("pipeline.ifc"),
                                           "ifc4-archicad20-fzk-haus.ifc",
                                           "ifc2x3-acad2010-architecture-objects.ifc",
                                           "ifc2x3-archicad18-schependomlaan-steel.ifc",
                                           // enough small parts for their meshes to merge on several threads
                                           "ifc2x3-tekla20-steel-frames.ifc",
                                           "ifc2x3-tekla21-rebar-mapped.ifc",
                                           "ifc4x3-bsi-reinforcing-assembly.ifc",
                                           "ifc2x3-revit2011-wall-with-opening.ifc"),
                         [](const auto& testInfo) {
                           // Drops the directory and the extension, then replaces what the test
                           // framework does not accept in a name: "ifc4-archicad20-fzk-haus.ifc"
                           // becomes "ifc4_archicad20_fzk_haus". Two parameters may not end up
                           // with the same name.
                           std::string name = std::filesystem::path(testInfo.param).stem().string();
                           for (char& ch : name) {
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char can hold.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// One file's result. When a load returns nothing, the failure text is filled in later from the
// log; after an exception it is the exception's own text.
struct SampleOutcome {
  bool ok = false;
  std::size_t onScreen = 0;
  std::string failure; // the load's last warning naming the file
};

// Loads every file on a few threads at once (each load with two workers of its own).
std::map<std::string, SampleOutcome> loadAll(const std::vector<std::filesystem::path>& files, const CapturedLog& log) {
  std::map<std::string, SampleOutcome> outcomes;
  std::mutex mutex;
  std::atomic<std::size_t> next{0};
  // hardware_concurrency may return 0 when the count is unknown, so at least one loader is
  // ensured. The limit of four keeps the number of models held in memory at once small.
  const unsigned loaders = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < loaders; ++t) {
    threads.emplace_back([&] {
      // The atomic increment hands each index to exactly one thread. Every thread ends by drawing
      // one index past the end, so no separate stop signal is needed.
      for (std::size_t i = next++; i < files.size(); i = next++) {
        const std::string path = files[i].string();
        SampleOutcome outcome;
        try {
          // The options are read afresh for each load, so the caller's ScopedEnv variables must be
          // set before loadAll starts and stay set until it returns.
          std::optional<ifc::IfcLoadHandoff> h = ifc::runIfcLoadPipeline(path, ifc::readLoadOptions(pipelinetest::environment()), nullptr, nullptr);
          outcome.ok = h.has_value();
          if (h) {
            for (const mesh::DrawGroup& g : h->drawGroups) outcome.onScreen += g.members.size();
          }
        } catch (const std::exception& e) {
          // An exception that left the thread's function would end the whole test process, so it
          // is kept as this file's outcome and the thread goes on to the next file.
          outcome.failure = std::string("exception: ") + e.what();
        }
        // Taken only after the load has finished; holding it any longer would make the loads run
        // one after another.
        std::lock_guard<std::mutex> lock(mutex);
        // Keyed by the bare file name, so two files of the same name in different directories
        // would overwrite each other.
        outcomes[files[i].filename().string()] = outcome;
      }
    });
  }
  // Joining first means that the outcomes can be read without the lock and that every warning is
  // already in the log.
  for (std::thread& t : threads) t.join();
  for (auto& [name, outcome] : outcomes) {
    if (outcome.ok || !outcome.failure.empty()) continue;
    // Warnings of parallel loads are interleaved, so the path is what ties a line to its file. It
    // must come out as the same text that was given to the load.
    const std::string path = (testsupport::samplesDir() / name).string();
    // The last warning that names the file, but those that begin with its name: the library's own
    // and the reason beside an open failure.
    for (const std::string& w : log.warnings()) {
      // Later matches overwrite earlier ones, so the last one stays. The library's own lines start
      // with the path and a colon and would otherwise replace the failure text that the tests
      // compare.
      if (w.find(path) != std::string::npos && w.rfind(path + ":", 0) != 0) outcome.failure = w;
    }
  }
  return outcomes;
}

TEST(SampleLoads, EveryWellFormedSampleLoadsWithTheLoadAllFilter) {
  STELVANE_REQUIRE_SAMPLES();
  ScopedEnv filter("STELVANE2_IFC_TYPE_FILTER", "all");
  ScopedEnv workers("STELVANE2_IFC_WORKERS", "2");
  ScopedEnv mode("STELVANE2_IFC_ITERATOR_MODE", nullptr);
  std::vector<std::filesystem::path> files;
  for (const auto& file : testsupport::sampleFiles(".ifc")) {
    // Files with the "edge-" prefix are left to the next test, which allows them to fail.
    if (file.filename().string().rfind("edge-", 0) != 0) files.push_back(file);
  }
  // Without files the loop below would check nothing and the test would pass.
  ASSERT_FALSE(files.empty());
  CapturedLog log;
  const auto outcomes = loadAll(files, log);
  for (const auto& [name, outcome] : outcomes) {
    SCOPED_TRACE(name);
    // An alignment with annotations only has no surface to draw: that model is well formed, but
    // its load fails as a load without geometry does.
    if (name == "ifc4x3-civil3d2023-alignment.ifc") {
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.failure.rfind("IFC load produced no mesh geometry for any of ", 0), 0u) << outcome.failure;
      continue;
    }
    EXPECT_TRUE(outcome.ok) << outcome.failure;
    // A load can succeed and still show nothing, so at least one product must have reached a draw
    // group.
    EXPECT_GT(outcome.onScreen, 0u);
  }
}

TEST(SampleLoads, EdgeSamplesLoadOrFailWithTheirOpenFailureText) {
  STELVANE_REQUIRE_SAMPLES();
  ScopedEnv filter("STELVANE2_IFC_TYPE_FILTER", "all");
  ScopedEnv workers("STELVANE2_IFC_WORKERS", "2");
  std::vector<std::filesystem::path> files;
  for (const auto& file : testsupport::sampleFiles(".ifc")) {
    if (file.filename().string().rfind("edge-", 0) == 0) files.push_back(file);
  }
  CapturedLog log;
  const auto outcomes = loadAll(files, log);
  // Equal sizes show that every file left an outcome and that no two shared a name.
  EXPECT_EQ(outcomes.size(), files.size());
  // Group 1 is the reason, 2 the path, 3 the schema note and 4 the rebuild hint, which can only
  // follow the note. The path is matched lazily because a greedy match would swallow the optional
  // tail. The three escaped bytes are a dash in UTF-8.
  const std::regex openFailure(
      "(read error|missing or invalid header|unsupported IFC schema|invalid STEP syntax|unknown open failure): (.*?)"
      "( \\(FILE_SCHEMA '[^']*'\\)( \xE2\x80\x94 rebuild the IFC library with this schema \\(see "
      "docs/BUILD_IFC\\.md\\))?)?");
  for (const auto& [name, outcome] : outcomes) {
    SCOPED_TRACE(name);
    if (outcome.ok) continue;
    const std::string path = (testsupport::samplesDir() / name).string();
    // The match results point into the matched string, so that string must outlive them;
    // outcome.failure does.
    std::smatch m;
    const bool opened = std::regex_match(outcome.failure, m, openFailure);
    // A file that opens well may still fail later for having no products or no geometry, and those
    // two texts are accepted besides the open failures.
    const bool emptyModel = outcome.failure == "No IfcProduct instances in: " + path ||
                            outcome.failure.rfind("IFC load produced no mesh geometry for any of ", 0) == 0;
    EXPECT_TRUE(opened || emptyModel) << outcome.failure;
    if (opened) {
      EXPECT_EQ(m[2].str(), path);
      // The hint belongs to the unsupported schema only.
      EXPECT_EQ(m[4].matched, m[1].str() == "unsupported IFC schema");
    }
  }
  // The files named for their failure fail the way they are named.
  const std::map<std::string, std::string> pinned = {
      {"edge-no-header-revit2019.ifc", "missing or invalid header: "},
      {"edge-step-fail-no-header.ifc", "missing or invalid header: "},
      {"edge-step-fail-double-comma.ifc", "invalid STEP syntax: "},
      {"edge-old-schema-ifc2x-allplan-smiley-west.ifc", "unsupported IFC schema: "},
  };
  for (const auto& [name, prefix] : pinned) {
    SCOPED_TRACE(name);
    // Checked first because at() throws for a missing name, which would hide that the sample file
    // is absent.
    ASSERT_EQ(outcomes.count(name), 1u);
    EXPECT_FALSE(outcomes.at(name).ok);
    // The comparison is a prefix only, as a schema note may follow the path.
    EXPECT_EQ(outcomes.at(name).failure.rfind(prefix + (testsupport::samplesDir() / name).string(), 0), 0u)
        << outcomes.at(name).failure;
  }
}

TEST(SampleLoads, TheStructuralFilterRejectsAModelWithoutStructuralProducts) {
  STELVANE_REQUIRE_SAMPLES();
  const std::string path = pipelinetest::sample("ifc4-revit2018-tessellation.ifc");
  CapturedLog log;
  EXPECT_FALSE(ifc::runIfcLoadPipeline(path, structuralOptions(), nullptr, nullptr).has_value());
  EXPECT_EQ(log.countWarnings("IFC type filter excluded all 4 IfcProduct instance(s): " + path), 1u);
  // The exclusion must be the only warning: the load stops there and does not go on to complain
  // about missing geometry.
  EXPECT_EQ(log.warnings().size(), 1u);
}

} // namespace
