/*
 * Drives a finished IFC load through its reveal without a GPU device and checks what reaches the
 * scene, the mesh store, the camera, the progress record and the log. The early tests call the
 * upload and finalise steps directly on handoffs built by hand; the later ones start a session and
 * poll it until the load is revealed or fails. In those the result is made on the load's side, and
 * the poll uploads its groups, installs the index, frames the camera and takes the snapshot,
 * calling the pump on the way. The pump callback is therefore the place where tests look at
 * progress or throw. The last tests compare a real load with a separate run of the same pipeline.
 */
#include "session/load_reveal.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/environment.h"
#include "ifc/pipeline/load_pipeline.h"
#include "render/orbit_camera.h"
#include "render/scene/reference_meshes.h"
#include "session/load_session.h"
#include "session_test_support.h"
#include "support/samples.h"

namespace {

using ifc::IfcLoadHandoff;
using session::IfcLoadSession;
using session::LoadOutcome;
using session::LoadProgress;
using sessiontest::CountingPump;
using sessiontest::GatedPipeline;
using sessiontest::IfcLineCapture;
using sessiontest::QtMessageCapture;

// A scene as the core holds it after a reset: grid (node 0, slot 0) and axes (node 1, slot 1).
struct Viewer {
  render::RenderScene scene;
  render::GpuMeshStore meshStore;
  render::OrbitCamera camera;
  std::optional<mesh::Vec3> modelCentre;
  // Points at the members above, so a Viewer must stay where it was built: a copy would still
  // refer to the scene and camera of the first one.
  session::ViewerSessionRefs refs{&scene, &camera, &meshStore, &modelCentre};
  render::GpuUploadContext ctx{};

  Viewer() {
    mesh::Aabb box;
    // An EXPECT, because the ASSERT macros cannot be used in a constructor. The two helper meshes
    // take slots 0 and 1, which is why the slots of a loaded model start at 2 in the tests below.
    EXPECT_TRUE(render::createHelperMeshes(scene, meshStore, ctx, box));
  }
};

mesh::MeshVertex vertex(float x, float y, float z, std::int32_t id) {
  mesh::MeshVertex v;
  v.position = {x, y, z};
  v.normal = {0, 0, 1};
  v.productId = id;
  return v;
}

// `groups` draw groups "IfcType<g>" on storey "S", each one triangle of product 1000 + g, laid
// out along x from (10, 20, 30) in world coordinates; the groups listed in `empty` have no
// geometry, which the mesh store refuses.
IfcLoadHandoff makeHandoff(std::size_t groups, const std::vector<std::size_t>& empty = {}) {
  IfcLoadHandoff h;
  for (std::size_t g = 0; g < groups; ++g) {
    const auto id = static_cast<std::int32_t>(1000 + g);
    mesh::DrawGroup group;
    group.storeyKey = "S";
    group.ifcType = "IfcType" + std::to_string(g);
    // A group listed in `empty` still gets its members, its key and its product, so only the
    // upload can tell it from the others.
    if (std::find(empty.begin(), empty.end(), g) == empty.end()) {
      const float x = static_cast<float>(g);
      group.vertices = {vertex(x, 0, 0, id), vertex(x + 1, 0, 0, id), vertex(x, 1, 1, id)};
      group.indices = {0, 1, 2};
      for (const auto& v : group.vertices) group.bounds.expand(v.position);
    }
    group.members[id] = records::ProductRef{id, "G" + std::to_string(g), group.ifcType};
    // The key is copied out before the group is moved into the handoff on the next line; in the
    // other order it would be read from a moved-from group.
    h.drawGroupKeys.emplace_back(group.storeyKey, group.ifcType);
    h.drawGroups.push_back(std::move(group));
    ifc::LoadedProduct p;
    p.expressId = id;
    p.globalId = "G" + std::to_string(g);
    p.ifcType = "IfcType" + std::to_string(g);
    p.storeyKey = "S";
    h.products.push_back(std::move(p));
    h.ifcTypes.push_back("IfcType" + std::to_string(g));
  }
  // One unit of x per group: three groups give x from 10 to 13 and the centre (11.5, 20.5, 30.5),
  // two groups give x from 10 to 12 and the centre (11, 20.5, 30.5). The vertices keep small local
  // coordinates, so these world bounds are set by hand and not gathered from the groups.
  h.bounds = mesh::Aabb{10, 20, 30, 10 + static_cast<float>(groups), 21, 31};
  h.sceneOrigin = h.bounds.centre();
  h.listedProducts = groups;
  h.tessellatedProducts = groups;
  h.sourcePath = "/models/synthetic.ifc";
  return h;
}

// A session whose one load yields `make()`, polled until that load is revealed or fails.
struct RevealRun {
  // The order of these members matters: the session is built from the pipeline and the pump, so it
  // comes last and is destroyed first, while both still exist.
  testsupport::TempDir dir;
  std::string file = (dir / "synthetic.ifc").string();
  GatedPipeline pipeline;
  CountingPump pump;
  IfcLoadSession session;

  explicit RevealRun(GatedPipeline::Result make, session::DeviceMemoryBytesFn deviceMemory = {},
                     ifc::ProcessHooks process = {})
      : pipeline(std::move(make)),
        session(&pump, session::LoadSessionSeams{pipeline.function(), {}, std::move(deviceMemory)}, process) {
    // The content does not matter, since the gated pipeline hands over the result of `make`
    // instead of reading the file.
    std::ofstream(file) << "x";
  }

  // Waits until the pipeline has started before opening the gate, then polls on the calling
  // thread, because the reveal happens inside the poll. The outcome is that of the first poll with
  // something to report.
  LoadOutcome run(Viewer& viewer, std::optional<int> preset = std::nullopt) {
    session.start(file, preset);
    pipeline.waitStarted();
    pipeline.open();
    for (;;) {
      LoadOutcome outcome = session.poll(viewer.ctx, viewer.refs);
      // A failed job is not busy, but its result still waits for the poll.
      if (outcome.status != session::kOutcomeNothing) return outcome;
      // Ends the loop when the job is over and its result has been taken without an outcome;
      // otherwise the test would hang instead of failing on the status.
      if (!session.isBusy() && !session.hasUnconsumedResult()) return outcome;
      std::this_thread::yield();
    }
  }
};

// Number of reports when one comes after each full batch and one more for a remainder: 60 items by
// 25 give 3, 50 give 2, and 0 items give none. `every` must not be 0.
std::size_t notifierCalls(std::size_t items, std::size_t every) { return items / every + (items % every ? 1 : 0); }

TEST(FormatMebibytes, ThreeDecimals) {
  EXPECT_EQ(session::formatMebibytes(0), "0.000");
  EXPECT_EQ(session::formatMebibytes(144), "0.000");
  EXPECT_EQ(session::formatMebibytes(1048576), "1.000");
  EXPECT_EQ(session::formatMebibytes(1572864), "1.500");
  // 1049 is the smallest number of bytes that reaches a thousandth of a MiB, as 0.001 × 1048576 is
  // 1048.576.
  EXPECT_EQ(session::formatMebibytes(10 * 1048576 + 1049), "10.001");
}

TEST(UploadDrawGroups, ObjectsIndexAndEstimateFollowTheGroups) {
  Viewer viewer;
  // Group 1 is refused by the store and takes neither an object nor a slot. Group 2 therefore
  // becomes object 1 in slot 3, after the grid, the axes and group 0.
  IfcLoadHandoff h = makeHandoff(3, {1});
  // Product 1000 is also drawn by group 2, and an id of 0 is counted but never indexed.
  h.drawGroups[2].members[1000] = records::ProductRef{1000, "G0", "IfcType0"};
  h.drawGroups[2].members[0] = records::ProductRef{};
  const mesh::VertexBuffer before = h.drawGroups[0].vertices;

  std::vector<std::pair<std::size_t, std::size_t>> calls;
  session::DrawGroupUploadResult r =
      session::uploadDrawGroups(h, viewer.scene, viewer.meshStore, viewer.ctx,
                            [&](std::size_t done, std::size_t total) { calls.emplace_back(done, total); });
  EXPECT_EQ(r.uploadedGroups, 2u);
  EXPECT_EQ(r.indexEntries, 4u); // group 0: 1000; group 2: 1002, 1000, 0
  // One triangle takes 3 vertices of 44 bytes and 3 indices of 4 bytes, which is 144 bytes; the
  // refused group adds nothing.
  EXPECT_EQ(r.gpuBytes, 2u * 144u);
  // Two ids from four entries: product 1000 is named by both uploaded groups and counts once, and
  // id 0 is left out.
  EXPECT_EQ(r.index.size(), 2u);
  EXPECT_EQ(r.index.at(1000).objectIndex, 1) << "the last group naming a product wins";
  EXPECT_EQ(r.index.at(1002).objectIndex, 1);
  EXPECT_EQ(r.index.at(1002).kind, render::kSceneEntryObject);
  EXPECT_TRUE(calls.empty()) << "two uploaded groups of three: neither 25 nor the group count";

  ASSERT_EQ(viewer.scene.objects.size(), 2u);
  const render::SceneObject& o = viewer.scene.objects[1];
  EXPECT_EQ(o.storeyKey, "S");
  EXPECT_EQ(o.ifcType, "IfcType2");
  EXPECT_EQ(o.meshSlot, 3);
  EXPECT_EQ(o.products.size(), 3u);
  EXPECT_EQ(o.bounds, viewer.meshStore.meshBounds(3));
  EXPECT_EQ(viewer.meshStore.mesh(2)->indexCount, 3u);
  EXPECT_EQ(h.drawGroups[0].vertices.size(), before.size()) << "the handoff keeps its geometry";
  EXPECT_TRUE(viewer.scene.idIndex.empty()) << "the index is installed by finalising, not here";
}

// Runs both upload variants on equal handoffs and compares their results. The copying one takes a
// const handoff, so `original` also serves afterwards as the reference for what the releasing one
// must keep.
TEST(UploadDrawGroups, ReleasingUploadMatchesTheCopyAndEmptiesTheGroups) {
  Viewer copied, released;
  const IfcLoadHandoff original = makeHandoff(3, {1});
  IfcLoadHandoff h = makeHandoff(3, {1});
  // Both calls pass an empty progress callback, which the upload has to accept.
  const session::DrawGroupUploadResult a = session::uploadDrawGroups(original, copied.scene, copied.meshStore, copied.ctx, {});
  const session::DrawGroupUploadResult b =
      session::uploadDrawGroupsReleasing(h, released.scene, released.meshStore, released.ctx, {});
  EXPECT_EQ(b.uploadedGroups, a.uploadedGroups);
  EXPECT_EQ(b.indexEntries, a.indexEntries);
  EXPECT_EQ(b.gpuBytes, a.gpuBytes);
  EXPECT_EQ(b.index.size(), a.index.size());
  ASSERT_EQ(released.scene.objects.size(), copied.scene.objects.size());
  for (std::size_t i = 0; i < copied.scene.objects.size(); ++i) {
    SCOPED_TRACE(i);
    const render::SceneObject& x = copied.scene.objects[i];
    const render::SceneObject& y = released.scene.objects[i];
    EXPECT_EQ(y.ifcType, x.ifcType);
    EXPECT_EQ(y.meshSlot, x.meshSlot);
    EXPECT_EQ(y.bounds, x.bounds);
    const render::GpuMesh* mx = copied.meshStore.mesh(static_cast<std::uint32_t>(x.meshSlot));
    const render::GpuMesh* my = released.meshStore.mesh(static_cast<std::uint32_t>(y.meshSlot));
    ASSERT_EQ(my->vertices.size(), mx->vertices.size());
    for (std::size_t k = 0; k < mx->vertices.size(); ++k) EXPECT_EQ(my->vertices[k].position, mx->vertices[k].position);
    EXPECT_EQ(my->indices, mx->indices);
  }
  // Vertices and indices are given up, while members and bounds must survive in each group. Group
  // 1 had no geometry from the start, so its members and bounds are the part that tells something.
  for (std::size_t g = 0; g < h.drawGroups.size(); ++g) {
    SCOPED_TRACE(g);
    EXPECT_TRUE(h.drawGroups[g].vertices.empty());
    EXPECT_TRUE(h.drawGroups[g].indices.empty());
    EXPECT_EQ(h.drawGroups[g].members.size(), original.drawGroups[g].members.size());
    EXPECT_EQ(h.drawGroups[g].bounds, original.drawGroups[g].bounds);
  }
}

TEST(FinalizeLoadedScene, ConsoleLinesFollowCapsShortfallAndEstimate) {
  // The four counts are set apart from each other so that each message can be tied to the count it
  // depends on. `entries` stands for what was uploaded, and the rest go into the handoff.
  struct Case {
    const char* name;
    std::uint64_t entries, listed, tessellated, products;
    bool productCap, triangleCap;
    std::uint64_t gpuBytes, warnMib;
    std::vector<std::string> warnings;
    const char* mibText; // gpuBytes / 2^20 to three places, worked out by hand
    double mib;
  };
  // Without a cap, a shortfall is reported when the entries are fewer than the tessellated
  // products or fewer than the products handed over. That is why one row warns with "2 of 2":
  // there the product list has three. A threshold of 0 switches the size warning off, and
  // otherwise reaching it exactly is enough.
  const std::vector<Case> cases = {
      {"complete", 2, 2, 2, 2, false, false, 288, 0, {}, "0.000", 0.000274658203125},
      {"product cap", 2, 5, 2, 2, true, false, 288, 0,
       {"IFC load cap: maxProducts applied (2 loaded of 5 listed)",
        "IFC load: geometry for 2 of 5 IfcProduct instance(s)"},
       "0.000", 0.000274658203125},
      {"triangle cap", 2, 2, 2, 2, false, true, 288, 0, {"IFC load cap: maxTriangles applied (2 loaded)"}, "0.000",
       0.000274658203125},
      {"fewer than tessellated", 2, 4, 3, 2, false, false, 288, 0,
       {"IFC load: geometry uploaded for 2 of 3 tessellated product(s)"}, "0.000", 0.000274658203125},
      {"fewer than products", 2, 4, 2, 3, false, false, 288, 0,
       {"IFC load: geometry uploaded for 2 of 2 tessellated product(s)"}, "0.000", 0.000274658203125},
      {"warning threshold met exactly", 2, 2, 2, 2, false, false, 1048576, 1,
       {"IFC GPU geometry estimate 1048576 bytes (1.000 MiB) meets/exceeds STELVANE2_IFC_WARN_GPU_MIB=1"}, "1.000", 1.0},
      // One byte short of a MiB: 0.99999904632568359375, which rounds up to the third place.
      {"below the threshold", 2, 2, 2, 2, false, false, 1048575, 1, {}, "1.000", 0.99999904632568359375},
      {"no threshold", 2, 2, 2, 2, false, false, 1u << 30, 0, {}, "1024.000", 1024.0},
      // 3 MiB and a half plus 1049 bytes: 3.500 + 1049 / 2^20 = 3.50100040435791015625.
      {"fraction", 2, 2, 2, 2, false, false, 3671065, 0, {}, "3.501", 3.50100040435791015625},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IfcLoadHandoff h = makeHandoff(2);
    h.listedProducts = c.listed;
    h.tessellatedProducts = c.tessellated;
    h.products.resize(c.products);
    h.maxProductsCapApplied = c.productCap;
    h.maxTrianglesCapApplied = c.triangleCap;
    h.warnGpuMib = c.warnMib;
    // The upload result is filled in by hand, so a row can claim a gigabyte without any geometry.
    // It also shows that finalising takes its figures from this result and does not measure the
    // groups again.
    session::DrawGroupUploadResult upload;
    upload.indexEntries = c.entries;
    upload.gpuBytes = c.gpuBytes;
    upload.index.addObjectEntry(7, 0);
    upload.index.addObjectEntry(8, 1);
    render::RenderScene scene;
    session::LoadedSceneSummary summary;
    IfcLineCapture lines;
    ASSERT_TRUE(session::finalizeLoadedScene(h, upload, scene, summary));
    EXPECT_EQ(lines.warnings(), c.warnings);
    // These lines say 2 in each row, also where the handoff has three products or lists five, so
    // their counts do not follow those fields.
    EXPECT_EQ(lines.infos(),
              (std::vector<std::string>{"IFC filter draw groups: 2 group(s) from 2 product(s)",
                                        "IFC GPU geometry estimate: " + std::to_string(c.gpuBytes) + " bytes (" +
                                            c.mibText + " MiB, VBO+IBO, product meshes only)",
                                        "Loaded 2 IfcProduct mesh(es) (2 in product scene index)"}));
    EXPECT_EQ(summary.gpuBytes, c.gpuBytes);
    // The exact values can be written down because dividing by 2^20 loses nothing in a double: 288
    // bytes are 0.000274658203125 MiB.
    EXPECT_DOUBLE_EQ(summary.gpuMiB, c.mib);
    ASSERT_TRUE(summary.centre.has_value());
    EXPECT_EQ(*summary.centre, (mesh::Vec3{11, 20.5f, 30.5f}));
    EXPECT_EQ(scene.idIndex.size(), 2u);
  }
}

TEST(FinalizeLoadedScene, NothingIndexedFailsSilently) {
  IfcLoadHandoff h = makeHandoff(2);
  session::DrawGroupUploadResult upload;
  // Bytes without any index entry must not pass for a successful upload.
  upload.gpuBytes = 288;
  render::RenderScene scene;
  // An entry from before the call, which makes it visible whether a failed call touches the
  // scene's index.
  scene.idIndex.addObjectEntry(5, 0);
  session::LoadedSceneSummary summary;
  IfcLineCapture lines;
  EXPECT_FALSE(session::finalizeLoadedScene(h, upload, scene, summary));
  EXPECT_FALSE(summary.bounds.isValid());
  EXPECT_FALSE(summary.centre.has_value());
  EXPECT_TRUE(lines.infos().empty());
  EXPECT_TRUE(lines.warnings().empty());
  EXPECT_EQ(scene.idIndex.size(), 1u) << "the scene's index is not replaced";
}

TEST(Reveal, PumpsAfterEveryTwentyFifthGroupTheStageAndTheSnapshot) {
  struct Case {
    std::size_t groups;
    std::vector<std::size_t> empty;
    std::vector<std::size_t> uploadReports;
    // Truncating division gives the stage percent first: 25 of 60 is 41, and (9 × 41 + 50) / 100
    // is 4, so the overall figure is 92. At 50 of 60 it is 83, then 7, then 95. A full stage adds
    // 9 and ends at 97.
    std::vector<int> overall; // 88 + (9 × stage percent + 50) / 100 at each report
  };
  const std::vector<Case> cases = {
      {60, {}, {25, 50, 60}, {92, 95, 97}}, // 41 %, 83 %, 100 %
      {50, {}, {25, 50}, {93, 97}},
      {50, {7}, {25}, {93}}, // 49 uploaded: neither 50 nor a multiple of 25
      {3, {}, {3}, {97}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups);
    Viewer viewer;
    RevealRun run([&] { return std::optional<IfcLoadHandoff>(makeHandoff(c.groups, c.empty)); });
    std::vector<LoadProgress> atPump;
    // The record has to be copied inside the pump, because it is cleared once the reveal is over,
    // as the last check of the loop shows.
    run.pump.onPump = [&] { atPump.push_back(run.session.progressSnapshot()); };
    const LoadOutcome outcome = run.run(viewer);
    ASSERT_EQ(outcome.status, session::kOutcomeRevealed);

    const std::size_t products = c.groups; // every product's key has a draw group
    // The upload reports come first, then one pump for the stage change, then two for each 256
    // products or part of them. With 60 groups that makes 3 + 1 + 2 = 6 calls.
    const std::size_t expected = c.uploadReports.size() + 1 + 2 * notifierCalls(products, 256);
    // Fatal on a mismatch, since the loop and the lookup below index into this list.
    ASSERT_EQ(atPump.size(), expected);
    for (std::size_t i = 0; i < c.uploadReports.size(); ++i) {
      const LoadProgress& p = atPump[i];
      const std::size_t done = c.uploadReports[i];
      // The divisor is the number of groups in the handoff, refused ones included. With one of 50
      // groups refused, the report at 25 still says 50 % and the stage never reports its end.
      const int percent = static_cast<int>(done * 100 / c.groups);
      EXPECT_EQ(p.stage, session::kStageUploading);
      EXPECT_EQ(p.mode, session::kBarDeterminate);
      EXPECT_EQ(p.stagePercent, percent);
      EXPECT_EQ(p.done, done);
      EXPECT_EQ(p.groupDone, done);
      EXPECT_EQ(p.total, c.groups);
      EXPECT_EQ(p.groupTotal, c.groups);
      EXPECT_EQ(p.overallPercent, c.overall[i]);
    }
    // The first pump after the upload reports. The counters are back at 0 here and the overall
    // percent holds at 97, while the load still counts as active.
    const LoadProgress& preparing = atPump[c.uploadReports.size()];
    EXPECT_EQ(preparing.stage, session::kStagePreparing);
    EXPECT_EQ(preparing.mode, session::kBarBusy);
    EXPECT_EQ(preparing.overallPercent, 97);
    EXPECT_EQ(preparing.done, 0u);
    EXPECT_EQ(preparing.total, 0u);
    EXPECT_EQ(preparing.active, 1);
    EXPECT_EQ(run.session.progressSnapshot(), LoadProgress{}) << "cleared after the reveal";
  }
}

TEST(Reveal, ASyntheticLoadIsFramedIndexedAndSnapshotted) {
  Viewer viewer;
  const mesh::Aabb gridBefore = viewer.scene.nodes[0].localBounds;
  RevealRun run([] { return std::optional<IfcLoadHandoff>(makeHandoff(3)); });
  // The capture starts before the load so that it also gets the start line, which is `infos[0]`;
  // the finish line and the two timing lines follow it.
  QtMessageCapture messages;
  const LoadOutcome outcome = run.run(viewer, session::kPresetStructural);
  ASSERT_EQ(outcome.status, session::kOutcomeRevealed);
  ASSERT_NE(outcome.model, nullptr);
  EXPECT_EQ(outcome.model->productsById.size(), 3u);
  EXPECT_EQ(outcome.model->drawGroupKeys.size(), 3u);
  // The path comes from the handoff and not from the temporary file the session was started with.
  EXPECT_EQ(outcome.model->sourcePath, "/models/synthetic.ifc");
  EXPECT_EQ(outcome.hiddenTypes, ifc::makeStructuralTypeFilter().hiddenTypes);

  ASSERT_EQ(viewer.scene.objects.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(viewer.scene.objects[i].meshSlot, static_cast<std::int32_t>(2 + i));
    EXPECT_EQ(viewer.scene.idIndex.at(static_cast<std::int32_t>(1000 + i)).objectIndex, static_cast<std::int64_t>(i));
  }
  const mesh::Vec3 centre{11.5f, 20.5f, 30.5f};
  EXPECT_EQ(viewer.scene.origin, centre);
  ASSERT_TRUE(viewer.modelCentre.has_value());
  EXPECT_EQ(*viewer.modelCentre, centre);
  // The camera works relative to the scene origin. The origin is the centre of the model, so the
  // framed target is near zero and not near (11.5, 20.5, 30.5).
  EXPECT_NEAR(viewer.camera.target.x, 0.0f, 1e-5f);
  EXPECT_NEAR(viewer.camera.target.y, 0.0f, 1e-5f);
  EXPECT_NEAR(viewer.camera.target.z, 0.0f, 1e-5f);
  EXPECT_NE(viewer.scene.nodes[0].localBounds, gridBefore) << "the grid is refitted to the model";
  // The flag is taken once: the first call after a reveal gives true and clears it.
  EXPECT_TRUE(run.session.takeRevealedFlag());
  EXPECT_FALSE(run.session.takeRevealedFlag());

  const std::vector<std::string> infos = messages.texts(QtInfoMsg);
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(infos[1], "IFC load finished (ok): products on screen 3 of 3 listed; framed to product bounds center "
                      "11.5 20.5 30.5");
  // The made-up handoff carries no timings of its own, so the load stages read exactly 0.0. Only
  // the reveal, its upload and its snapshot are measured here, and those may have any value.
  EXPECT_TRUE(std::regex_match(infos[2], std::regex(R"(IFC load timings: 0\.0 \+ 0\.0 \+ 0\.0 ms \(list\+extract\+assemble\) )"
                                                    R"(merge= 0\.0 ms \+ reveal= \d+\.\d ms \(upload= \d+\.\d  snapshot= \d+\.\d \))")))
      << infos[2];
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(infos[3].rfind("IFC load detail timings: parse= 0.0 ms storey= 0.0 ms", 0), 0u) << infos[3];
  EXPECT_NE(infos[3].find("ms; representations= 0 / 0  tasks= 0  taskProducts= 0  reuse= disabled  peakRSS= 0"),
            std::string::npos)
      << infos[3];
}

// The allocator is the program's business: the session hands the load the hooks it was given and
// calls the allocator hook once itself, after the reveal has uploaded the geometry.
TEST(Reveal, TheProgramsHooksReachTheLoadAndTheAllocatorHookFollowsTheReveal) {
  // The hook is a plain function pointer, so its lambda cannot capture and needs a counter with
  // static storage. Such a counter outlives one run of the test, hence the reset below.
  static std::atomic<int> releases{0};
  releases = 0;
  void (*release)() = [] { ++releases; };
  void (*makeRoom)(std::uint64_t) = [](std::uint64_t) { ADD_FAILURE() << "the load's own hook, not the reveal's"; };
  // Declared before the run, which keeps a pointer to it through the hooks.
  const base::MapEnvironment environment;
  Viewer viewer;
  RevealRun run([] { return std::optional<IfcLoadHandoff>(makeHandoff(2)); }, {},
                ifc::ProcessHooks{&environment, release, makeRoom});
  ASSERT_EQ(run.run(viewer).status, session::kOutcomeRevealed);
  EXPECT_EQ(releases.load(), 1);
  const ifc::LoadOptions seen = run.pipeline.options();
  // Addresses are compared, because the load must get the very hooks that were passed in and not
  // equivalents.
  EXPECT_EQ(seen.process.environment, &environment);
  EXPECT_EQ(seen.process.releaseFreeHeap, release);
  EXPECT_EQ(seen.process.makeRoomFor, makeRoom);
}

TEST(Reveal, PresetAllTypesHidesNothing) {
  Viewer viewer;
  RevealRun run([] { return std::optional<IfcLoadHandoff>(makeHandoff(2)); });
  const LoadOutcome outcome = run.run(viewer, session::kPresetAllTypes);
  ASSERT_EQ(outcome.status, session::kOutcomeRevealed);
  // No hidden types here, while the structural preset in the earlier test hides a list; together
  // the two show that the preset given at the start decides the outcome's filter.
  EXPECT_TRUE(outcome.hiddenTypes.empty());
}

TEST(Reveal, InvalidModelBoundsLeaveOriginCameraAndCentreAlone) {
  Viewer viewer;
  const mesh::Aabb gridBefore = viewer.scene.nodes[0].localBounds;
  const render::OrbitCamera cameraBefore = viewer.camera;
  RevealRun run([] {
    IfcLoadHandoff h = makeHandoff(2);
    // The maximum x of -1 lies below the minimum of 0, which makes the box invalid. There is then
    // no centre to frame, and the scene takes the origin that the handoff brings, here (1, 2, 3).
    h.bounds = mesh::Aabb{0, 0, 0, -1, 1, 1};
    h.sceneOrigin = {1, 2, 3};
    return std::optional<IfcLoadHandoff>(std::move(h));
  });
  QtMessageCapture messages;
  ASSERT_EQ(run.run(viewer).status, session::kOutcomeRevealed);
  EXPECT_EQ(viewer.scene.origin, (mesh::Vec3{1, 2, 3}));
  EXPECT_FALSE(viewer.modelCentre.has_value());
  EXPECT_EQ(viewer.scene.nodes[0].localBounds, gridBefore);
  EXPECT_EQ(viewer.camera.target, cameraBefore.target);
  EXPECT_EQ(viewer.camera.distance, cameraBefore.distance);
  // The finish line still prints a centre for such a model, and it prints zeros.
  EXPECT_EQ(messages.texts(QtInfoMsg).at(1),
            "IFC load finished (ok): products on screen 2 of 2 listed; framed to product bounds center 0 0 0");
}

TEST(Reveal, FailuresLeaveTheRecordShowingTheError) {
  struct Case {
    const char* name;
    std::size_t groups;
    std::vector<std::size_t> empty;
  };
  const std::vector<Case> cases = {
      {"no draw groups", 0, {}},
      {"every upload refused", 2, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer viewer;
    RevealRun run([&] { return std::optional<IfcLoadHandoff>(makeHandoff(c.groups, c.empty)); });
    QtMessageCapture messages;
    // Both rows end with the same text. An empty handoff has nothing to upload, and a handoff
    // whose groups are all refused leaves nothing to index.
    const LoadOutcome outcome = run.run(viewer);
    EXPECT_EQ(outcome.status, session::kOutcomeFailed);
    EXPECT_EQ(outcome.model, nullptr);
    // Unlike a successful load, a failed one does not clear the record completely: the stage and
    // the active mark are reset, but the error stays so that it can be shown.
    const LoadProgress p = run.session.progressSnapshot();
    EXPECT_EQ(p.error, "GPU/scene reveal failed");
    EXPECT_EQ(p.stage, 0);
    EXPECT_EQ(p.active, 0);
    EXPECT_EQ(messages.texts(QtWarningMsg),
              std::vector<std::string>{"IFC load finished (failed): GPU/scene reveal failed"});
    EXPECT_TRUE(messages.texts(QtInfoMsg).size() == 1u) << "only the start line";
    EXPECT_FALSE(run.session.takeRevealedFlag());
    EXPECT_TRUE(viewer.scene.objects.empty());
    if (c.groups == 0) {
      EXPECT_EQ(viewer.scene.origin, mesh::Vec3{}) << "no origin change without draw groups";
    }
  }
}

TEST(Reveal, AModelLargerThanTheDeviceMemoryIsRefusedBeforeAnythingIsUploaded) {
  // Three groups of one triangle: 3 × (3 × 44 + 3 × 4) = 432 bytes.
  struct Case {
    std::uint64_t deviceBytes;
    int status;
  };
  // One byte decides: a need equal to the memory is accepted, and a need one byte above it is
  // refused.
  const Case cases[] = {{431, session::kOutcomeFailed}, {432, session::kOutcomeRevealed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviceBytes);
    Viewer viewer;
    const std::size_t slotsBefore = viewer.meshStore.slotCount();
    RevealRun run([] { return std::optional<IfcLoadHandoff>(makeHandoff(3)); },
                  [&](const render::GpuUploadContext&) { return std::optional<std::uint64_t>(c.deviceBytes); });
    IfcLineCapture lines;
    const LoadOutcome outcome = run.run(viewer);
    EXPECT_EQ(outcome.status, c.status);
    // What follows describes a refusal only; the accepted row ends with its status.
    if (c.status == session::kOutcomeRevealed) continue;
    EXPECT_EQ(outcome.model, nullptr);
    EXPECT_EQ(viewer.meshStore.slotCount(), slotsBefore) << "nothing uploaded";
    EXPECT_TRUE(viewer.scene.objects.empty());
    EXPECT_EQ(run.pump.count, 0) << "refused before the upload began";
    const LoadProgress p = run.session.progressSnapshot();
    EXPECT_EQ(p.stage, session::kStageIdle);
    EXPECT_EQ(p.error, ifc::modelTooLargeText(432, 431));
    EXPECT_NE(p.error.find("too large for the GPU"), std::string::npos);
    EXPECT_NE(p.error.find("STELVANE2_IFC_MAX_TRIANGLES"), std::string::npos);
  }
}

// The same real load refused twice, by a device with one byte too few for it: once by the reveal
// (a load started without the device's memory) and once by the load itself (started with it, as
// the frame step starts every load), which never reaches the reveal. Both fail alike.
TEST(Reveal, ALoadGivenTheDeviceMemoryRefusesATooLargeModelWithTheRevealsText) {
  const std::string path = (testsupport::fixturesDir() / "ifc_pipeline" / "pipeline.ifc").string();
  ifc::LoadOptions options;
  // This filter has to let through the same products as the preset used for the session below, or
  // `needed` would not be the size of the session's load.
  options.typeFilter = ifc::TypeFilter{true, {}, {}};
  const std::optional<IfcLoadHandoff> expected = ifc::runIfcLoadPipeline(path, options, nullptr, nullptr);
  ASSERT_TRUE(expected.has_value());
  const std::uint64_t needed = session::drawGroupBytes(*expected);

  std::string texts[2];
  for (const bool inTheLoad : {false, true}) {
    SCOPED_TRACE(inTheLoad ? "refused by the load" : "refused by the reveal");
    Viewer viewer;
    const std::size_t slotsBefore = viewer.meshStore.slotCount();
    // What the store already holds is added, so that after its own use is taken off exactly one
    // byte too few is left for the model, whatever the grid and the axes take.
    const std::uint64_t heap = viewer.meshStore.deviceMemoryBytes() + needed - 1;
    CountingPump pump;
    // The empty first seam leaves the session with the real pipeline. The memory callback captures
    // the size by value and always gives the same answer.
    IfcLoadSession session(&pump, session::LoadSessionSeams{{}, {}, [heap](const render::GpuUploadContext&) {
                             return std::optional<std::uint64_t>(heap);
                           }});
    const std::optional<std::uint64_t> available = session.availableDeviceMemory(viewer.ctx, viewer.meshStore);
    ASSERT_EQ(available, std::optional<std::uint64_t>(needed - 1));
    IfcLineCapture lines;
    // Without a figure the load runs to its end and the reveal does the refusing; with it the load
    // can stop by itself.
    session.start(path, session::kPresetAllTypes, inTheLoad ? available : std::nullopt);
    LoadOutcome outcome;
    for (;;) {
      outcome = session.poll(viewer.ctx, viewer.refs);
      if (outcome.status != session::kOutcomeNothing) break;
      if (!session.isBusy() && !session.hasUnconsumedResult()) break;
      std::this_thread::yield();
    }
    EXPECT_EQ(outcome.status, session::kOutcomeFailed);
    EXPECT_EQ(outcome.model, nullptr);
    EXPECT_EQ(viewer.meshStore.slotCount(), slotsBefore) << "nothing uploaded";
    EXPECT_TRUE(viewer.scene.objects.empty());
    EXPECT_EQ(pump.count, 0);
    const LoadProgress p = session.progressSnapshot();
    EXPECT_EQ(p.stage, session::kStageIdle);
    // Kept outside the loop so that the texts of the two refusals can be compared with each other
    // at the end.
    texts[inTheLoad ? 1 : 0] = p.error;
  }
  EXPECT_EQ(texts[0], ifc::modelTooLargeText(needed, needed - 1));
  EXPECT_EQ(texts[1], texts[0]);
}

TEST(ModelTooLargeText, NamesBothSizesInWholeMebibytes) {
  // The first size is about 7717.87 MiB, so the text does not cut the fraction off; the second is
  // exactly 2048 MiB.
  EXPECT_EQ(ifc::modelTooLargeText(8092772640ull, 2147483648ull),
            "model too large for the GPU: its geometry needs 7718 MiB, the device has 2048 MiB; load fewer "
            "products (STELVANE2_IFC_TYPE_FILTER, STELVANE2_IFC_MAX_TRIANGLES)");
}

TEST(Reveal, AnExceptionPartWayFailsTheLoadAndLeavesTheSceneEmpty) {
  // The pump is the seam: a throw from it stands for any exception during the upload (after
  // group 25 of 30), after the index is installed and the camera framed (the stage pump, the
  // third), or during the snapshot (its notifier, the fourth).
  struct Case {
    const char* name;
    int throwAtPump;
  };
  // Thirty groups make the pump run after group 25, after group 30, at the stage change and then
  // in the snapshot, which gives the numbers 1, 3 and 4. Another group count or report interval
  // would move these points.
  const Case cases[] = {{"during the upload", 1}, {"after framing", 3}, {"during the snapshot", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer viewer;
    // Taken before the load, because the later throws come when the camera has already been framed
    // and must be put back.
    const render::OrbitCamera cameraBefore = viewer.camera;
    RevealRun run([] { return std::optional<IfcLoadHandoff>(makeHandoff(30)); });
    run.pump.onPump = [&] {
      if (run.pump.count == c.throwAtPump) throw std::runtime_error("device lost");
    };
    QtMessageCapture messages;
    const LoadOutcome outcome = run.run(viewer);
    EXPECT_EQ(outcome.status, session::kOutcomeFailed);
    EXPECT_EQ(outcome.model, nullptr);
    EXPECT_EQ(run.session.progressSnapshot().error, "GPU/scene reveal failed: device lost");
    EXPECT_EQ(messages.texts(QtWarningMsg),
              std::vector<std::string>{"IFC load finished (failed): GPU/scene reveal failed: device lost"});
    EXPECT_TRUE(viewer.scene.objects.empty());
    EXPECT_TRUE(viewer.scene.idIndex.empty());
    EXPECT_EQ(viewer.scene.nodes.size(), 2u) << "grid and axes stay";
    // Slots 0 and 1 belong to the grid and the axes. The rollback must free what the failed load
    // added and nothing below it, so slot 1 is looked up next.
    EXPECT_EQ(viewer.meshStore.slotCount(), 2u) << "the meshes of the failed load are given back";
    EXPECT_NE(viewer.meshStore.mesh(1), nullptr);
    EXPECT_EQ(viewer.scene.origin, mesh::Vec3{});
    EXPECT_FALSE(viewer.modelCentre.has_value());
    EXPECT_EQ(viewer.camera.target, cameraBefore.target);
    EXPECT_EQ(viewer.camera.distance, cameraBefore.distance);
    EXPECT_FALSE(run.session.takeRevealedFlag());
    EXPECT_FALSE(run.session.isBusy());
    // The failure was delivered once and its result is used up, so another poll must not report it
    // again.
    EXPECT_EQ(run.session.poll(viewer.ctx, viewer.refs).status, session::kOutcomeNothing);
  }
}

// A real load through the session, revealed without a device and checked against an independent
// run of the same load.
void checkRealReveal(const std::string& path) {
  ifc::LoadOptions options;
  options.typeFilter = ifc::TypeFilter{true, {}, {}};
  // Run directly and outside the session, with the filter that matches the preset below, to give
  // the reference for each later comparison.
  const std::optional<IfcLoadHandoff> expected = ifc::runIfcLoadPipeline(path, options, nullptr, nullptr);
  ASSERT_TRUE(expected.has_value());

  Viewer viewer;
  CountingPump pump;
  IfcLoadSession session(&pump);
  QtMessageCapture messages;
  IfcLineCapture lines;
  session.start(path, session::kPresetAllTypes);
  LoadOutcome outcome;
  // The same loop as in the gated helper, written out because this session runs the real pipeline
  // and has no gate to open.
  for (;;) {
    outcome = session.poll(viewer.ctx, viewer.refs);
    // A failed job is not busy, but its result still waits for the poll.
    if (outcome.status != session::kOutcomeNothing) break;
    if (!session.isBusy() && !session.hasUnconsumedResult()) break;
    std::this_thread::yield();
  }
  ASSERT_EQ(outcome.status, session::kOutcomeRevealed) << session.progressSnapshot().error;
  const ifc::LoadModelSnapshot& model = *outcome.model;
  const std::size_t groups = expected->drawGroups.size();

  // Expects that no group of the model is refused, as a refused one would shift the object indices
  // and slots against the group numbers used below.
  ASSERT_EQ(viewer.scene.objects.size(), groups);
  EXPECT_EQ(viewer.meshStore.slotCount(), 2 + groups);
  // Counts each naming of a product by a group, while `ids` holds distinct non-zero ids. The
  // "Loaded" line prints both figures, and they differ as soon as a product is in two groups.
  std::size_t members = 0;
  std::set<std::int32_t> ids;
  for (std::size_t g = 0; g < groups; ++g) {
    const mesh::DrawGroup& group = expected->drawGroups[g];
    const render::SceneObject& object = viewer.scene.objects[g];
    EXPECT_EQ(object.storeyKey, group.storeyKey);
    EXPECT_EQ(object.ifcType, group.ifcType);
    EXPECT_EQ(object.products, group.members);
    const render::GpuMesh* mesh = viewer.meshStore.mesh(static_cast<std::uint32_t>(object.meshSlot));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->indexCount, group.indices.size());
    EXPECT_EQ(mesh->vertices.size(), group.vertices.size());
    for (const auto& [id, ref] : group.members) {
      ++members;
      if (id != 0) ids.insert(id);
      // Holds only for a model in which no product is in two groups and none has id 0: the last
      // group naming a product wins the index, and id 0 is never indexed.
      EXPECT_EQ(viewer.scene.idIndex.at(id).objectIndex, static_cast<std::int64_t>(g));
      EXPECT_EQ(model.productsById.count(id), 1u);
    }
  }
  EXPECT_EQ(viewer.scene.idIndex.size(), ids.size());
  EXPECT_EQ(model.drawGroupKeys, expected->drawGroupKeys);
  EXPECT_EQ(model.sourcePath, path);

  const mesh::Vec3 centre = expected->bounds.centre();
  EXPECT_EQ(viewer.scene.origin, centre);
  ASSERT_TRUE(viewer.modelCentre.has_value());
  EXPECT_EQ(*viewer.modelCentre, centre);
  EXPECT_GT(viewer.camera.distance, 0.0f);
  EXPECT_TRUE(outcome.hiddenTypes.empty());

  // The same count as in the synthetic test, taken from the real sizes: one pump per 25 groups or
  // part, one for the stage change and two per 256 products or part.
  const std::size_t pumps = notifierCalls(groups, 25) + 1 + 2 * notifierCalls(model.productsById.size(), 256);
  EXPECT_EQ(static_cast<std::size_t>(pump.count), pumps);

  const std::string loaded = "Loaded " + std::to_string(members) + " IfcProduct mesh(es) (" +
                             std::to_string(ids.size()) + " in product scene index)";
  const std::vector<std::string> infos = lines.infos();
  EXPECT_NE(std::find(infos.begin(), infos.end(), loaded), infos.end()) << loaded;
  // The prefix stops before the number of listed products, so that number is not checked here.
  EXPECT_EQ(messages.countStartingWith(QtInfoMsg, "IFC load finished (ok): products on screen " +
                                                      std::to_string(expected->products.size()) + " of "),
            1u);
  EXPECT_EQ(session.progressSnapshot(), LoadProgress{});
}

TEST(Reveal, OfTheProjectFixtureLoad) {
  checkRealReveal((testsupport::fixturesDir() / "ifc_pipeline" / "pipeline.ifc").string());
}

TEST(Reveal, OfASharedSampleLoad) {
  STELVANE_REQUIRE_SAMPLES();
  const std::filesystem::path sample = testsupport::samplesDir() / "ifc2x3-allplan2014-slab-on-columns.ifc";
  // The sample set can be present without this one file, and then the test is skipped and does not
  // fail.
  if (!std::filesystem::exists(sample)) GTEST_SKIP() << "sample " << sample << " not found";
  checkRealReveal(sample.string());
}

} // namespace
