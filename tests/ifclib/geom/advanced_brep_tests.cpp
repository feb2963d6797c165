// Advanced breps built from the kernel's records: faces on exact surfaces bounded by shared edges,
// the faces that cannot be built left out with their reasons.
#include <map>
#include <set>
#include <string>
#include <utility>

#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <TopExp_Explorer.hxx>

#include "ifclib/geom/kernel/advanced_brep.h"
#include "kernel_test_util.h"

namespace {

using namespace kerneltest;

// The unit cube [0, 1]^3 as planar faces bounded by loops of twelve line edges, each edge shared
// by the two faces it bounds.
struct CubeRecords {
  BrepTopology topology;
  BrepShell shell;
};

CubeRecords unitCube() {
  CubeRecords cube;
  for (int i = 0; i < 8; ++i)
    cube.topology.vertices.push_back({{double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)},
                                      "v" + std::to_string(i)});
  // Corners counter-clockwise seen from outside, with the outward normal.
  const struct {
    int corners[4];
    Vec3 normal;
  } sides[6] = {{{0, 2, 3, 1}, {0, 0, -1}}, {{4, 5, 7, 6}, {0, 0, 1}}, {{0, 1, 5, 4}, {0, -1, 0}},
                {{2, 6, 7, 3}, {0, 1, 0}},  {{1, 3, 7, 5}, {1, 0, 0}},  {{0, 4, 6, 2}, {-1, 0, 0}}};
  std::map<std::pair<int, int>, std::size_t> edges;
  for (int s = 0; s < 6; ++s) {
    BrepFace face;
    face.name = "f" + std::to_string(s);
    const Vec3 n = sides[s].normal;
    const Vec3 x = std::abs(n.z) > 0.5 ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
    const Vec3 y = cross(n, x);
    const Vec3 o = cube.topology.vertices[static_cast<std::size_t>(sides[s].corners[0])].point;
    Matrix4 frame;
    for (int k = 0; k < 3; ++k) {
      const double xs[3] = {x.x, x.y, x.z}, ys[3] = {y.x, y.y, y.z}, ns[3] = {n.x, n.y, n.z},
                   os[3] = {o.x, o.y, o.z};
      frame[k] = xs[k];
      frame[4 + k] = ys[k];
      frame[8 + k] = ns[k];
      frame[12 + k] = os[k];
    }
    face.surface = PlaneSurface{frame};
    BrepBound bound;
    bound.kind = BrepBound::Kind::Edges;
    bound.name = "loop" + std::to_string(s);
    for (int k = 0; k < 4; ++k) {
      const int a = sides[s].corners[k], b = sides[s].corners[(k + 1) % 4];
      const std::pair<int, int> key{std::min(a, b), std::max(a, b)};
      auto it = edges.find(key);
      if (it == edges.end()) {
        const Vec3 p = cube.topology.vertices[static_cast<std::size_t>(key.first)].point;
        const Vec3 q = cube.topology.vertices[static_cast<std::size_t>(key.second)].point;
        cube.topology.edges.push_back({static_cast<std::size_t>(key.first), static_cast<std::size_t>(key.second),
                                       ExactCurve{LineCurve{p, q - p}}, true,
                                       "e" + std::to_string(key.first) + std::to_string(key.second)});
        it = edges.emplace(key, cube.topology.edges.size() - 1).first;
      }
      bound.edges.push_back({it->second, a == key.first});
    }
    face.bounds.push_back(std::move(bound));
    cube.shell.faces.push_back(std::move(face));
  }
  return cube;
}

std::vector<std::pair<std::size_t, std::string>> build(const CubeRecords& cube, BrepShellResult& result) {
  std::vector<std::pair<std::size_t, std::string>> leftOut;
  AdvancedBrepBuilder builder(1e-4);
  result = builder.shell(cube.topology, cube.shell,
                         [&](std::size_t face, const std::string& reason) { leftOut.emplace_back(face, reason); });
  return leftOut;
}

TEST(AdvancedBrepBuilder, FacesOnSharedEdgesCloseIntoASolid) {
  BrepShellResult result;
  EXPECT_TRUE(build(unitCube(), result).empty());
  ASSERT_TRUE(result.solid);
  const Mesh mesh = fineMesh(result.shape);
  expectWellFormed(mesh);
  EXPECT_NEAR(meshVolume(mesh), 1.0, 1e-9);
  expectBounds(mesh, {0, 0, 0}, {1, 1, 1});
}

TEST(AdvancedBrepBuilder, AVertexOffItsCurvesFailsTheFacesOfItsEdgesAndTheRestIsSewn) {
  CubeRecords cube = unitCube();
  cube.topology.vertices[7].point = {1.01, 1, 1};
  BrepShellResult result;
  const auto leftOut = build(cube, result);
  // Vertex 7 is a corner of the top, back and right faces.
  ASSERT_EQ(leftOut.size(), 3u);
  EXPECT_EQ(leftOut[0].first, 1u);
  EXPECT_EQ(leftOut[1].first, 3u);
  EXPECT_EQ(leftOut[2].first, 4u);
  EXPECT_EQ(leftOut[0].second, "v7 lies 0.01 m off the curve of e57 (tolerance 0.0001 m)");
  EXPECT_FALSE(result.shape.IsNull());
  EXPECT_FALSE(result.solid);
}

// Each face of the result is listed once, with the record it was built from: a face's box is
// centred on the mean of its record's four corners. Through the closed cube (its shell fixed and
// made a solid) and through the open one of three faces that a vertex off its curves leaves.
TEST(AdvancedBrepBuilder, EachFaceOfTheShapeIsListedWithTheFaceItWasBuiltFrom) {
  const CubeRecords exact = unitCube();
  CubeRecords offVertex = unitCube();
  offVertex.topology.vertices[7].point = {1.01, 1, 1};
  const struct {
    const char* what;
    CubeRecords cube;
    std::set<std::size_t> built;
  } cases[] = {{"closed cube", unitCube(), {0, 1, 2, 3, 4, 5}}, {"open cube", offVertex, {0, 2, 5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BrepShellResult result;
    (void)build(c.cube, result);
    ASSERT_FALSE(result.shape.IsNull());
    std::set<std::size_t> listed;
    std::size_t shapeFaces = 0;
    for (TopExp_Explorer ex(result.shape, TopAbs_FACE); ex.More(); ex.Next()) {
      ++shapeFaces;
      std::size_t partners = 0;
      for (const BrepShellResult::BuiltFace& f : result.faces) {
        if (!f.face.IsPartner(ex.Current()))
          continue;
        ++partners;
        listed.insert(f.index);
        Bnd_Box box;
        BRepBndLib::Add(ex.Current(), box, false);
        double x0, y0, z0, x1, y1, z1;
        box.Get(x0, y0, z0, x1, y1, z1);
        Vec3 mean{0, 0, 0};
        for (const BrepBound::OrientedEdge& e : exact.shell.faces[f.index].bounds.front().edges) {
          const BrepEdge& edge = exact.topology.edges[e.edge];
          mean = mean + exact.topology.vertices[e.forward ? edge.start : edge.end].point * 0.25;
        }
        EXPECT_NEAR((x0 + x1) / 2, mean.x, 1e-3) << "face " << f.index;
        EXPECT_NEAR((y0 + y1) / 2, mean.y, 1e-3) << "face " << f.index;
        EXPECT_NEAR((z0 + z1) / 2, mean.z, 1e-3) << "face " << f.index;
      }
      EXPECT_EQ(partners, 1u);
    }
    EXPECT_EQ(shapeFaces, c.built.size());
    EXPECT_EQ(result.faces.size(), c.built.size());
    EXPECT_EQ(listed, c.built);
  }
}

TEST(AdvancedBrepBuilder, NoFaceBuiltGivesANullShape) {
  CubeRecords cube = unitCube();
  for (BrepFace& face : cube.shell.faces) {
    face.surface.reset();
    face.unread = "unreadable";
  }
  BrepShellResult result;
  EXPECT_EQ(build(cube, result).size(), 6u);
  EXPECT_TRUE(result.shape.IsNull());
}

// A face whose reading stopped is built as far as it was read: a failure on the way is its
// reason, as in one pass over the file; otherwise the reading's.
TEST(AdvancedBrepBuilder, AFaceReadInPartFailsWithTheFirstReasonOnTheWay) {
  const struct {
    const char* what;
    bool surface;
    std::size_t edges;    // of the bottom face's loop that were read
    bool offCurve;        // vertex 2 (on the loop's first edge) lies off its curves
    const char* reason;
  } cases[] = {
      {"before the surface", false, 0, true, "unread"},
      {"after the whole loop", true, 4, false, "unread"},
      {"among the loop's edges", true, 2, false, "unread"},
      {"after an edge that fails", true, 2, true, "v2 lies 0.5 m off the curve of e02 (tolerance 0.0001 m)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CubeRecords cube = unitCube();
    if (c.offCurve)
      cube.topology.vertices[2].point = {0.5, 1, 0};
    BrepFace& bottom = cube.shell.faces[0];
    bottom.unread = "unread";
    if (!c.surface) {
      bottom.surface.reset();
      bottom.bounds.clear();
    }
    if (c.edges < 4) {
      bottom.bounds.front().edges.resize(c.edges);
      bottom.bounds.front().complete = false;
    }
    BrepShellResult result;
    const auto leftOut = build(cube, result);
    ASSERT_FALSE(leftOut.empty());
    EXPECT_EQ(leftOut.front().first, 0u);
    EXPECT_EQ(leftOut.front().second, c.reason);
  }
}

TEST(AdvancedBrepBuilder, PolylineBSplineRunsThroughItsPointsAtWholeParameters) {
  const BSplineCurveData line = polylineBSpline({{0, 0, 0}, {1, 0, 0}, {1, 2, 0}});
  EXPECT_EQ(line.degree, 1);
  EXPECT_EQ(line.knots, (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(line.multiplicities, (std::vector<int>{2, 1, 2}));
  const std::vector<Vec3> points = sampleBSpline(line, 1e-3);
  ASSERT_GE(points.size(), 3u);
  EXPECT_NEAR(length(points.front() - Vec3{0, 0, 0}), 0.0, 1e-12);
  EXPECT_NEAR(length(points.back() - Vec3{1, 2, 0}), 0.0, 1e-12);
  for (const Vec3& p : points)
    EXPECT_NEAR(distanceToPolyline(p, {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}}), 0.0, 1e-9);
}

} // namespace
