/*
 * Checks how converted IFC elements become one mesh group per product, from small helpers up to
 * whole runs over a model. The first tests feed hand-made triangles and matrices to the id parser,
 * the element order and the merge, so that indices and keys can be worked out on paper. The later
 * ones open a model, run the extraction with several thread counts and compare groups, statistics,
 * progress and log lines. A source is built from a plain pointer to the file handle, so the handle
 * must outlive it. The last tests cover which swept disks are turned through their product's
 * origin.
 */
#include "ifc/pipeline/geometry_extraction.h"

#include <cmath>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ifclib/model/attributes.h"
#include "ifclib/model/file.h"
#include "pipeline_test_support.h"

namespace {

using ifc::MeshGroup;
using ifc::PlacementMatrix;

// Sixteen values, column after column: elements 0-2, 4-6 and 8-10 are the images of the x, y and z
// axes, 12-14 the offset.
constexpr PlacementMatrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The offset goes into the fourth column, so translation(1, 2, 3) ends in 1, 2, 3, 1. Written to
// elements 3, 7 and 11 instead, it would land in the bottom row and move nothing.
PlacementMatrix translation(double x, double y, double z) {
  PlacementMatrix m = kIdentity;
  m[12] = x, m[13] = y, m[14] = z;
  return m;
}

// One triangle's worth of element data, offset so elements can be told apart.
struct ElementData {
  // Flat coordinates, three to a vertex: nine numbers make the three corners that the indices in
  // faces refer to.
  std::vector<double> vertices{0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::vector<double> normals{0, 0, 1, 0, 0, 1, 0, 0, 1};
  std::vector<int> faces{0, 1, 2};
};

// Owns the maps that a merge fills and hands them to the context, through which the results come
// back into groups, keyInfo and distinct. The context must stay declared last, because members are
// initialized in declaration order and it is built from the four above it.
struct MergeFixture {
  ifc::MeshGroupMap groups;
  std::unordered_map<std::int32_t, ifc::RepresentationKeyInfo> keyInfo;
  std::unordered_set<std::string> distinct;
  double copyMs = 0.0;
  ifc::MeshMergeContext context{groups, keyInfo, distinct, copyMs};

  // Repeated calls with the same product add to the same group, which is how the tests below build
  // products of several elements. The default data is the single triangle of ElementData.
  void merge(std::int32_t product, const PlacementMatrix& placement, const char* contextName, const char* geometryId,
             const ElementData& data = {}) {
    ifc::mergeElementIntoMeshGroup(context, product, placement, contextName, geometryId, data.vertices, data.normals,
                                   data.faces);
  }
};

// An id must start at the first character, be above zero and fit 32 signed bits; whatever follows
// the digits is ignored. So "123-openings" gives 123 and "007x" gives 7, while "2147483648", one
// past the largest value, gives nothing rather than a wrapped number.
TEST(ParseRepresentationId, TakesTheLeadingPositiveDecimalRun) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> id;
  };
  const Case cases[] = {
      {"123-openings", 123}, {"123", 123},    {"7", 7},          {"abc", std::nullopt},
      {"0", std::nullopt},   {"", std::nullopt}, {"99999999999", std::nullopt}, {"2147483647", 2147483647},
      {"2147483648", std::nullopt}, {"-5", std::nullopt}, {"007x", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ifc::parseRepresentationId(c.text), c.id);
  }
}

// Letter case is folded but nothing is trimmed and no prefix is accepted: "Body " with its
// trailing space fails, and so does an empty name.
TEST(IsBodyOrModelContext, ComparesLowerCasedExactly) {
  EXPECT_TRUE(ifc::isBodyOrModelContext("Body"));
  EXPECT_TRUE(ifc::isBodyOrModelContext("MODEL"));
  EXPECT_TRUE(ifc::isBodyOrModelContext("body"));
  EXPECT_FALSE(ifc::isBodyOrModelContext("Axis"));
  EXPECT_FALSE(ifc::isBodyOrModelContext("Body "));
  EXPECT_FALSE(ifc::isBodyOrModelContext("Facetation"));
  EXPECT_FALSE(ifc::isBodyOrModelContext(""));
}

// The accepted deviation lies between 5e-13 and 1e-9, for the diagonal as well as for the other
// elements. An offset of a billionth of a unit therefore already counts as a real placement.
TEST(IdentityPlacement, ToleratesOnlyRoundingNoise) {
  EXPECT_TRUE(ifc::isIdentityPlacement(kIdentity));
  PlacementMatrix nearly = kIdentity;
  nearly[0] = 1.0 + 5e-13;
  nearly[4] = -5e-13;
  EXPECT_TRUE(ifc::isIdentityPlacement(nearly));
  PlacementMatrix moved = translation(1e-9, 0, 0);
  EXPECT_FALSE(ifc::isIdentityPlacement(moved));
  PlacementMatrix scaled = kIdentity;
  scaled[10] = 1.0 + 1e-9;
  EXPECT_FALSE(ifc::isIdentityPlacement(scaled));
  PlacementMatrix diag;
  // The value goes to all four diagonal elements, the last one included, and the comparison also
  // demands zeros everywhere else.
  ifc::setMatrixDiagonal(diag, 2.0);
  EXPECT_EQ(diag, (PlacementMatrix{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2}));
}

// The order must be strict: a sort that relies on it needs exactly one direction to hold for two
// different elements and neither for equal ones. Each case changes a single field of the base to
// something larger, so a field left out of the comparison would make its case fail.
TEST(PendingElementOrder, DecidesByTheFirstDifferingField) {
  ifc::PendingElement base;
  base.productId = 5;
  base.geometryId = "12";
  base.context = "Body";
  base.vertices = {0, 0, 0};
  base.faces = {0, 1, 2};

  // Takes the base by reference but changes a copy, so the cases don't build on each other.
  auto with = [&base](auto change) {
    ifc::PendingElement e = base;
    change(e);
    return e;
  };
  const ifc::PendingElement cases[] = {
      with([](auto& e) { e.productId = 6; }),
      with([](auto& e) { e.geometryId = "13"; }),
      with([](auto& e) { e.geometryId = "120"; }), // byte order: "12" is a prefix of "120"
      with([](auto& e) { e.context = "Bodz"; }),
      with([](auto& e) { e.vertices = {0, 0, 0, 0}; }),
      with([](auto& e) { e.normals = {1}; }),
      with([](auto& e) { e.faces = {0, 1, 3}; }),
      with([](auto& e) { e.transform[12] = 1.0; }),
  };
  // Both directions are asked, since a comparison that returned true too freely would pass the
  // first check alone. In the vertices case the shared start 0, 0, 0 is equal and the longer list
  // counts as larger; the base has no normals, so a single one is enough.
  for (const ifc::PendingElement& larger : cases) {
    EXPECT_TRUE(ifc::pendingElementLess(base, larger));
    EXPECT_FALSE(ifc::pendingElementLess(larger, base));
  }
  EXPECT_FALSE(ifc::pendingElementLess(base, base));
  // The product id decides before anything else.
  ifc::PendingElement earlierProduct = with([](auto& e) { e.productId = 4; e.geometryId = "99"; });
  // Product 4 comes before product 5 although its geometry id "99" sorts after "12".
  EXPECT_TRUE(ifc::pendingElementLess(earlierProduct, base));
  // A NaN pair in the placement decides nothing.
  ifc::PendingElement nanA = with([](auto& e) { e.transform[3] = std::nan(""); });
  // NaN is neither less than nor equal to itself. A comparison that took "not equal" to mean
  // "decided" would stop at element 3 of the matrix; here both directions must come out false, as
  // they do for equal elements.
  ifc::PendingElement nanB = nanA;
  EXPECT_FALSE(ifc::pendingElementLess(nanA, nanB));
  EXPECT_FALSE(ifc::pendingElementLess(nanB, nanA));
}

// The first element brings three vertices, so the second one's indices are raised by 3: 0, 1, 2,
// 1, 3, 2 becomes 3, 4, 5, 4, 6, 5. With its four vertices the group holds seven positions.
TEST(MergeElement, SecondElementIndicesStartAfterTheFirstAndTheFirstPlacementStays) {
  MergeFixture f;
  f.merge(10, translation(1, 2, 3), "Body", "12");
  ElementData second;
  second.vertices = {0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
  // Without normals of its own, the second element must add none, and its positions and triangles
  // must still be merged.
  second.normals.clear();
  second.faces = {0, 1, 2, 1, 3, 2};
  f.merge(10, translation(1, 2, 3), "Body", "12", second);

  // Both elements carry the same placement, so no vertex needs to be moved and the group keeps
  // that matrix as its transform.
  const MeshGroup& g = f.groups.at(10);
  EXPECT_EQ(g.positions.size(), 7u);
  EXPECT_EQ(g.indices, (ifc::IndexList{0, 1, 2, 3, 4, 5, 4, 6, 5}));
  EXPECT_EQ(g.transform, translation(1, 2, 3));
  // Only the first element came with a full normal array.
  EXPECT_EQ(g.normals.size(), 3u);
}

// A key is "rep:" and the number parsed from the geometry id. The set collects the keys of all
// elements, while the primary key follows the last Body element and falls back to another context
// if there is no Body.
TEST(MergeElement, KeysFollowTheBodyElementAndCountDistinctRepresentations) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> elements; // (context, geometry id)
    std::set<std::string> keys;
    std::string primary;
  };
  // In the first case "12-x" and "12" parse to the same number and make one key. In the fifth, the
  // Axis element comes after the Body one and still doesn't take over the primary key. In the
  // last, the id has no leading number, so neither set nor primary key gets anything.
  const Case cases[] = {
      {{{"Axis", "12-x"}, {"Body", "12"}}, {"rep:12"}, "rep:12"},
      {{{"Body", "12"}, {"Body", "15"}}, {"rep:12", "rep:15"}, "rep:15"},
      {{{"Axis", "7"}, {"Body", "9"}}, {"rep:7", "rep:9"}, "rep:9"},
      {{{"Axis", "7"}}, {"rep:7"}, "rep:7"},
      {{{"Body", "9"}, {"Axis", "7"}}, {"rep:7", "rep:9"}, "rep:9"},
      {{{"Body", "no-id"}}, {}, ""},
  };
  for (const Case& c : cases) {
    MergeFixture f;
    for (const auto& [context, id] : c.elements) f.merge(1, kIdentity, context, id);
    // A product whose ids all fail to parse may have no entry, and at() would throw for it; an
    // empty info then takes its place in the comparison.
    const ifc::RepresentationKeyInfo info = f.keyInfo.count(1) ? f.keyInfo.at(1) : ifc::RepresentationKeyInfo{};
    EXPECT_EQ(info.keys, c.keys);
    EXPECT_EQ(info.primaryKey, c.primary);
    EXPECT_EQ(f.distinct.size(), c.keys.size());
  }
}

// One bad triangle must not cost the element its good ones, and no index may reach the group that
// points outside its vertices.
TEST(MergeElement, DropsTruncatedAndOutOfRangeTriangles) {
  MergeFixture f;
  ElementData broken;
  broken.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  // Thirteen indices over four vertices: 0, 1, 2 is kept; 0, 1, 4 goes because 4 is one past the
  // last vertex; 2, -1, 3 goes for the negative index; 1, 3, 2 is kept; the final 0 begins a
  // triangle that never ends.
  broken.faces = {0, 1, 2, 0, 1, 4, 2, -1, 3, 1, 3, 2, 0};
  f.merge(3, kIdentity, "Body", "1", broken);
  EXPECT_EQ(f.groups.at(3).indices, (ifc::IndexList{0, 1, 2, 1, 3, 2}));
}

TEST(MergeElement, RebasesALaterElementWithAnotherPlacementIntoTheFirstFrame) {
  MergeFixture f;
  // The first element sits at x = 5,500,000 m; the second one, placed 2 m further and turned a
  // quarter about z, must land where its own placement puts it, seen from the first's frame.
  const PlacementMatrix first = translation(5500000.0, 10.0, 0.0);
  // By columns, x is sent to (0, 1, 0) and y to (-1, 0, 0), a quarter turn counterclockwise about
  // z; the offset is 2 more in x than that of the first placement.
  PlacementMatrix second = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5500002.0, 10.0, 0.0, 1};
  f.merge(8, first, "Body", "1");
  ElementData data;
  data.vertices = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  data.normals = {1, 0, 0, 1, 0, 0, 1, 0, 0};
  f.merge(8, second, "Body", "1", data);
  // Positions 0 to 2 belong to the first element, which defines the frame, so the rebased vertices
  // start at 3.
  const MeshGroup& g = f.groups.at(8);
  ASSERT_EQ(g.positions.size(), 6u);
  EXPECT_EQ(g.transform, first);
  // (1, 0, 0) turned becomes (0, 1, 0), then +2 on x.
  EXPECT_NEAR(g.positions[3].x, 2.0f, 1e-6);
  EXPECT_NEAR(g.positions[3].y, 1.0f, 1e-6);
  EXPECT_NEAR(g.positions[4].x, 1.0f, 1e-6); // (0, 1, 0) -> (-1, 0, 0) + 2
  EXPECT_NEAR(g.positions[5].z, 1.0f, 1e-6);
  EXPECT_NEAR(g.normals[3].y, 1.0f, 1e-6);
  // A normal takes the turn but not the offset: had the 2 m been added to it, x would be 2 here.
  EXPECT_NEAR(g.normals[3].x, 0.0f, 1e-6);
}

// With no vertices there is no box, and valid tells the caller not to read the other fields. For
// the two points the centroid is ((-1 + 3) / 2, (0 + 4) / 2, 2), that is (1, 2, 2).
TEST(VertexBoundsAndCentroid, EmptyIsInvalid) {
  EXPECT_FALSE(ifc::vertexBoundsAndCentroid({}).valid);
  const auto r = ifc::vertexBoundsAndCentroid({{-1, 0, 2}, {3, 4, 2}});
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.minX, -1);
  EXPECT_EQ(r.maxY, 4);
  EXPECT_EQ(r.centroidX, 1);
  EXPECT_EQ(r.centroidZ, 2);
}

// Opens the model afresh for each test, as the framework builds a new fixture object each time, so
// no test sees a handle that another one has used.
class ExtractionOnFixture : public ::testing::Test {
protected:
  void SetUp() override { handle = std::make_unique<ifc::IfcFileHandle>(pipelinetest::fixture("pipeline.ifc")); }
  // Fills in the product id alone; the texts stay empty, so the results these tests expect depend
  // on the id.
  std::vector<ifc::ListedProduct> products(std::initializer_list<std::int32_t> ids) {
    std::vector<ifc::ListedProduct> list;
    for (std::int32_t id : ids) list.push_back(ifc::ListedProduct{"", "", id, ""});
    return list;
  }
  std::unique_ptr<ifc::IfcFileHandle> handle;
};

// The extraction passes the user pointer through untyped, so it must point to a vector of exactly
// this pair type. The append takes no lock, which means that calls must not overlap.
void countProgress(std::size_t done, std::size_t total, void* user) {
  static_cast<std::vector<std::pair<std::size_t, std::size_t>>*>(user)->emplace_back(done, total);
}

TEST_F(ExtractionOnFixture, IdsOfZeroOnlyGiveNothingAndNoProgress) {
  ASSERT_NE(handle->file(), nullptr);
  ifc::ExtractionSource source{handle.get()};
  std::vector<std::pair<std::size_t, std::size_t>> reports;
  ifc::ExtractionStats stats;
  // A value left from earlier use: the run must reset the statistics even if it finds nothing to
  // do.
  stats.tasks = 99;
  const auto groups = ifc::extractProductGeometry(source, products({0, 0}), &stats, 1, countProgress, &reports);
  EXPECT_TRUE(groups.empty());
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(stats.tasks, 0u);
}

TEST_F(ExtractionOnFixture, GroupsKeysAndProgressForEachThreadCount) {
  // A model this small keeps its lists in the heap unless told to use blocks from 0 bytes on.
  const std::pair<int, std::size_t> runs[] = {
      {1, 0}, {4, 0}, {1, ifc::ExtractionSource::kBlockListBytes}};
  // The first two runs put the lists in blocks whatever their size; the third passes the usual
  // limit, which this model stays below. The expected meshes are the same for all three.
  for (const auto& [threads, blockListBytes] : runs) {
    SCOPED_TRACE(testing::Message() << threads << " threads, blocks from " << blockListBytes);
    pipelinetest::CapturedLog log;
    ifc::ExtractionSource source{handle.get()};
    source.blockListBytes = blockListBytes;
    std::vector<std::pair<std::size_t, std::size_t>> reports;
    ifc::ExtractionStats stats;
    // #600 has no representation; the duplicate id counts once.
    const auto groups =
        ifc::extractProductGeometry(source, products({100, 500, 600, 100}), &stats, threads, countProgress, &reports);
    // Four ids go in: 100 twice, 500, and 600 without geometry, which leaves two groups.
    ASSERT_EQ(groups.size(), 2u);
    const MeshGroup& wall = groups.at(100);
    // A product with a single representation gets that representation's key, by which equal meshes
    // can be recognized.
    EXPECT_EQ(wall.dedupKey, "rep:105");
    EXPECT_FALSE(wall.multiRepresentation);
    EXPECT_EQ(wall.indices.size(), 36u);
    EXPECT_EQ(wall.transform[12], 1.0);
    EXPECT_EQ(wall.transform[13], 2.0);
    const MeshGroup& beam = groups.at(500);
    // Two representations in one group have no single key that describes the mesh, so the key is
    // left empty.
    EXPECT_TRUE(beam.multiRepresentation);
    EXPECT_TRUE(beam.dedupKey.empty());
    // 72 indices are 24 triangles, twice the wall's 12; together they make the 36 in the
    // statistics.
    EXPECT_EQ(beam.indices.size(), 72u);
    EXPECT_NEAR(beam.transform[14], 2.8, 1e-12);
    // Each product's lists are written once, with room for all of its elements: the beam's two
    // come without a second allocation.
    for (const auto& [id, group] : groups) {
      SCOPED_TRACE(id);
      // A pool is expected exactly when the limit is 0, and none when the lists stay in the heap.
      EXPECT_EQ(group.positions.get_allocator().pool() != nullptr, blockListBytes == 0);
      EXPECT_EQ(group.positions.get_allocator(), group.indices.get_allocator());
      // Equal capacity and size show that the room was reserved from the final count, not reached
      // by growth that leaves spare space.
      EXPECT_EQ(group.positions.capacity(), group.positions.size());
      EXPECT_EQ(group.indices.capacity(), group.indices.size());
    }

    ASSERT_FALSE(reports.empty());
    // The total is 3, not 4, because the duplicate is removed before counting. The last report
    // stops at 2 of 3: #600 yields no element and is never counted as done, so a caller can't wait
    // for done to reach total.
    EXPECT_EQ(reports.front(), (std::pair<std::size_t, std::size_t>{0, 3}));
    EXPECT_EQ(reports.back(), (std::pair<std::size_t, std::size_t>{2, 3}));
    EXPECT_EQ(stats.meshGroups, 2u);
    EXPECT_EQ(stats.triangles, 36u);
    EXPECT_EQ(stats.representations, 3u); // rep:105, rep:505, rep:515
    EXPECT_EQ(stats.representationKeys.size(), 3u);
    EXPECT_FALSE(stats.partial);
    EXPECT_EQ(stats.reuseMode, 0);
    EXPECT_GE(stats.tasks, 2u);
    ASSERT_FALSE(log.infos().empty());
    EXPECT_EQ(log.infos().front(), "IFC representation reuse mode: disabled");
  }
}

TEST_F(ExtractionOnFixture, ReuseModeComesFromTheSourcesEnvironmentAtEveryCall) {
  base::MapEnvironment environment{{"STELVANE2_IFC_REUSE_MODE", "permissive-cache-shapes"}};
  pipelinetest::CapturedLog log;
  // The source is given the address of the environment, which therefore has to outlive it.
  ifc::ExtractionSource source{handle.get(), false, &environment};
  ifc::ExtractionStats stats;
  const auto groups = ifc::extractProductGeometry(source, products({100}), &stats, 2, nullptr, nullptr);
  EXPECT_EQ(groups.size(), 1u);
  EXPECT_EQ(stats.reuseMode, 3);
  EXPECT_EQ(log.infos().front(), "IFC representation reuse mode: permissive-cache-shapes");

  // The new value must show up in the next extraction within the same process; a mode remembered
  // from the first call would still report 3. The statistics object is reused and has to be
  // overwritten.
  environment.set("STELVANE2_IFC_REUSE_MODE", "cache-shapes");
  ifc::ExtractionSource again{handle.get(), false, &environment};
  (void)ifc::extractProductGeometry(again, products({100}), &stats, 1, nullptr, nullptr);
  EXPECT_EQ(stats.reuseMode, 2);
}

// Elements may be finished in a different order with more threads, yet the merge appends vertices
// in sequence. The result can only agree if elements are put in a fixed order first, so positions
// are compared exactly, without a tolerance.
TEST_F(ExtractionOnFixture, ResultsAgreeAcrossIteratorThreadCounts) {
  ifc::ExtractionSource one{handle.get()};
  const auto reference =
      ifc::extractProductGeometry(one, products({100, 200, 300, 400, 500, 700}), nullptr, 1, nullptr, nullptr);
  // Seven threads are more than the six products, so some can be left without work.
  for (int threads : {2, 3, 7}) {
    SCOPED_TRACE(threads);
    ifc::ExtractionSource source{handle.get()};
    const auto groups =
        ifc::extractProductGeometry(source, products({100, 200, 300, 400, 500, 700}), nullptr, threads, nullptr, nullptr);
    // Equal sizes, together with finding each reference id below, mean that both runs gave the
    // same products.
    ASSERT_EQ(groups.size(), reference.size());
    for (const auto& [id, group] : reference) {
      const MeshGroup& other = groups.at(id);
      EXPECT_EQ(other.positions, group.positions) << id;
      EXPECT_EQ(other.indices, group.indices) << id;
      EXPECT_EQ(other.transform, group.transform) << id;
      EXPECT_EQ(other.dedupKey, group.dedupKey) << id;
    }
  }
}

} // namespace

namespace {

// A wall that converts and a bar whose swept disk runs along a zero-length polyline.
const char* kPartialModel = R"(ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('ViewDefinition [DesignTransferView]'),'2;1');
FILE_NAME('partial.ifc','2025-01-01T00:00:00',('T'),('T'),'T','T','None');
FILE_SCHEMA(('IFC4'));
ENDSEC;
DATA;
#1=IFCPROJECT('0proj00000000000000001',$,'P',$,$,$,$,(#11),#5);
#2=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);
#5=IFCUNITASSIGNMENT((#2));
#6=IFCCARTESIANPOINT((0.,0.,0.));
#7=IFCDIRECTION((0.,0.,1.));
#8=IFCAXIS2PLACEMENT2D(#9,$);
#9=IFCCARTESIANPOINT((0.,0.));
#10=IFCAXIS2PLACEMENT3D(#6,$,$);
#11=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#10,$);
#12=IFCLOCALPLACEMENT($,#10);
#20=IFCWALL('0wall00000000000000001',$,'W',$,$,#12,#21,$,.STANDARD.);
#21=IFCPRODUCTDEFINITIONSHAPE($,$,(#22));
#22=IFCSHAPEREPRESENTATION(#11,'Body','SweptSolid',(#23));
#23=IFCEXTRUDEDAREASOLID(#24,#10,#7,1.);
#24=IFCRECTANGLEPROFILEDEF(.AREA.,$,#8,1.,1.);
#30=IFCMEMBER('0bar000000000000000001',$,'Bar',$,$,#12,#31,$,.NOTDEFINED.);
#31=IFCPRODUCTDEFINITIONSHAPE($,$,(#32));
#32=IFCSHAPEREPRESENTATION(#11,'Body','AdvancedSweptSolid',(#33,#36));
#33=IFCSWEPTDISKSOLID(#34,0.01,$,$,$);
#34=IFCPOLYLINE((#35,#35));
#35=IFCCARTESIANPOINT((1.,1.,1.));
#36=IFCEXTRUDEDAREASOLID(#24,#10,#7,0.5);
ENDSEC;
END-ISO-10303-21;
)";

// One element that can't be converted must not take the rest of the model with it: the wall is
// still delivered, and the statistics mark the result as partial.
TEST(ExtractProductGeometry, ConversionErrorsAreReportedForEveryThreadCount) {
  testsupport::TempDir dir;
  const std::string path = (dir / "partial.ifc").string();
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the handle opens the file.
  std::ofstream(path, std::ios::binary) << kPartialModel;
  ifc::IfcFileHandle handle(path);
  ASSERT_NE(handle.file(), nullptr) << handle.error;
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    pipelinetest::CapturedLog log;
    ifc::ExtractionSource source{&handle};
    ifc::ExtractionStats stats;
    const std::vector<ifc::ListedProduct> products = {{"", "", 20, ""}, {"", "", 30, ""}};
    const auto groups = ifc::extractProductGeometry(source, products, &stats, threads, nullptr, nullptr);
    EXPECT_EQ(groups.count(20), 1u);
    EXPECT_TRUE(stats.partial);
    // One warning for the whole run, also with three threads.
    EXPECT_EQ(log.countWarnings("IFC geometry iterator reported element conversion errors; retaining successful "
                                "products"),
              1u);
  }
}

} // namespace

namespace {

// Straight swept disks of radius 0.1 along x, 2 long, described in the fixture's header. The
// expected boxes are worked out from the directrices: x spans the directrix's ends, y and z are
// the axis within the radius.
struct TurnCase {
  std::int32_t id;
  bool unitDisk; // containsUnitSweptDiskSolid of the product's Representation
  // In the product's own coordinates after any turn: the ends of the tube along x and the position
  // of its axis in y and z.
  double minX, maxX, axisY, axisZ;
};

TEST(UnitSweptDiskTurn, MeshesOnTheNegativeXSideTurnThroughTheProductOrigin) {
  ifc::IfcFileHandle handle(pipelinetest::fixture("unit-swept-disks.ifc"));
  ASSERT_NE(handle.file(), nullptr) << handle.error;
  // Product 100 is extracted with x from -3 to -1; negating gives 1 to 3. Product 130 begins at -3
  // and covers 0.999 of a length of 2, so it ends at -3 + 1.998 = -1.002.
  const TurnCase cases[] = {
      // EndParam within 1e-6 of 1, centroid (-2, 1, -1): x, y and z negated.
      {100, true, 1, 3, -1, 1},
      // Centroid (-2, 2, 1): x and y negated, z kept.
      {110, true, 1, 3, -2, 1},
      // Centroid at x = 2: as extracted.
      {120, true, 1, 3, 1, -1},
      // Not a unit parameter range: as extracted (0.999 of the directrix).
      {130, false, -3, -1.002, 1, -1},
      {140, false, -3, -1, 1, -1},
      // A mapped item is not looked into, and a subtype of the swept disk does not count.
      {150, false, -3, -1, 1, -1},
      {160, false, -3, -1, 1, -1},
      // Any product with such a disk, not only a bar.
      {170, true, 1, 3, -1, 1},
  };
  std::vector<ifc::ListedProduct> products;
  for (const TurnCase& c : cases) products.push_back({"", "", c.id, ""});
  for (int threads : {1, 3}) {
    ifc::ExtractionSource source{&handle};
    const ifc::MeshGroupMap groups = ifc::extractProductGeometry(source, products, nullptr, threads, nullptr, nullptr);
    for (const TurnCase& c : cases) {
      SCOPED_TRACE("#" + std::to_string(c.id) + " on " + std::to_string(threads) + " thread(s)");
      const ifclib::Entity shape = ifclib::entityAttribute(handle.file()->find(c.id), "Representation");
      // Asked directly as well, so that a wrong box can be traced either to the recognition of the
      // disk or to the turn itself.
      EXPECT_EQ(ifc::containsUnitSweptDiskSolid(shape), c.unitDisk);
      ASSERT_EQ(groups.count(c.id), 1u);
      const MeshGroup& g = groups.at(c.id);
      // The box is taken from the stored positions without applying the group's transform, as the
      // turn is about the product's origin.
      const ifc::BoundsAndCentroid box = ifc::vertexBoundsAndCentroid(g.positions);
      EXPECT_NEAR(box.minX, c.minX, 1e-5);
      EXPECT_NEAR(box.maxX, c.maxX, 1e-5);
      for (const auto& [low, high, axis] : {std::tuple{box.minY, box.maxY, c.axisY}, {box.minZ, box.maxZ, c.axisZ}}) {
        EXPECT_GE(low, axis - 0.1 - 1e-6);
        EXPECT_LE(high, axis + 0.1 + 1e-6);
        // The round section is meshed as a polygon whose corners need not reach the radius on both
        // sides alike, hence the wider tolerance for the middle.
        EXPECT_NEAR((low + high) / 2, axis, 0.02);
      }
      // The normals turn with the positions: they still point out of the tube, away from its
      // axis or, on the caps, along it.
      ASSERT_EQ(g.normals.size(), g.positions.size());
      const double midX = (c.minX + c.maxX) / 2;
      for (std::size_t i = 0; i < g.positions.size(); ++i) {
        const mesh::Vec3& p = g.positions[i];
        const mesh::Vec3& n = g.normals[i];
        // The dot product of the normal with the vector from the tube's centre to the vertex. It
        // is about 0.1 on the side, the radius, and about 1 on a cap, half the length. Positions
        // turned without their normals would make some of these negative.
        const double out = (p.x - midX) * n.x + (p.y - c.axisY) * n.y + (p.z - c.axisZ) * n.z;
        ASSERT_GT(out, 0.0) << "vertex " << i;
      }
    }
  }
}

// The search goes from a shape to its representations and their items and stops there. The ids
// show both limits: #100 is refused although its Representation qualifies, and the mapped item
// #155 is refused although #152 behind it qualifies.
TEST(UnitSweptDiskTurn, OnlyShapesAndTheirRepresentationsAreSearched) {
  ifc::IfcFileHandle handle(pipelinetest::fixture("unit-swept-disks.ifc"));
  ASSERT_NE(handle.file(), nullptr) << handle.error;
  const ifclib::File& file = *handle.file();
  // An entity that refers to nothing, as for a product without a representation, gives false
  // instead of failing.
  EXPECT_FALSE(ifc::containsUnitSweptDiskSolid(ifclib::Entity()));
  EXPECT_TRUE(ifc::containsUnitSweptDiskSolid(file.find(101)));  // the solid itself
  EXPECT_TRUE(ifc::containsUnitSweptDiskSolid(file.find(102)));  // its shape representation
  EXPECT_FALSE(ifc::containsUnitSweptDiskSolid(file.find(100))); // the product is no shape
  EXPECT_FALSE(ifc::containsUnitSweptDiskSolid(file.find(155))); // a mapped item
  EXPECT_TRUE(ifc::containsUnitSweptDiskSolid(file.find(152)));  // what it maps
}

} // namespace
