#pragma once
// Advanced boundary representations as OpenCASCADE shapes: faces on exact surfaces (planes,
// cylinders, spheres, tori, surfaces of revolution or linear extrusion, B-spline surfaces)
// bounded by polygons or by loops of edges on exact curves (lines, circles, ellipses, B-spline
// curves, rational too, and trimmed or composite curves of those). All lengths in metres, angles
// in radians, every record in one frame.
//
// The IFC layer reads an item into these records shell by shell and the builder makes the
// shapes; vertices and edges are built once and shared by every face (and shell) that names
// them, so that neighbouring faces meet on the very same edge. A vertex within the tolerance of
// its edge's curve takes that much tolerance, so the edges meeting at it still join; one farther
// off (measured from the vertex's point as given) fails the faces that use the edge. A shell's
// edges are all built before its faces, and each face is fixed on a copy of its own, so that no
// face changes what the faces after it are built from. (The sewing may still triangulate faces
// that meet differently for another order of them; a caller that wants the same triangles for
// any order passes the faces in an order of its own.) A face that fails is left out and
// reported, and the shell goes on with the others; what remains is sewn, every part of it kept:
// a solid per closed shell, the rest as faces.
//
// Names in the records are what failure messages call the part ("#12=IFCEDGECURVE").

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <TopoDS_Shape.hxx>

#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

// A B-spline curve: `multiplicities[i]` of knot `knots[i]` (ascending), `weights` one per pole
// for a rational curve, else empty.
struct BSplineCurveData {
  std::vector<Vec3> poles;
  std::vector<double> weights;
  std::vector<double> knots;
  std::vector<int> multiplicities;
  int degree = 1;
};

// The polyline through `points` (at least two, no two consecutive ones equal) as a B-spline of
// degree 1 whose parameter runs 0, 1, ... at the points.
[[nodiscard]] BSplineCurveData polylineBSpline(const std::vector<Vec3>& points);

// Points along the curve at most `deflection` off it, ends included; empty when it cannot be
// sampled. Throws what OpenCASCADE throws for a curve it cannot build (Standard_Failure).
[[nodiscard]] std::vector<Vec3> sampleBSpline(const BSplineCurveData& curve, double deflection);

struct ExactCurve;

// An unbounded line through `origin`; its parameter is the distance along `direction` (any
// length but zero).
struct LineCurve {
  Vec3 origin;
  Vec3 direction;
};

// A circle about the origin of `frame` in its XY plane; its parameter is the angle about the
// frame's Z axis from its X axis.
struct CircleCurve {
  Matrix4 frame;
  double radius = 0.0;
};

// An ellipse about the origin of `frame` in its XY plane, semiAxis1 along X; its parameter t is
// that of a cos t along X plus b sin t along Y. Both semi-axes positive.
struct EllipseCurve {
  Matrix4 frame;
  double semiAxis1 = 0.0;
  double semiAxis2 = 0.0;
};

// One end of a trimmed curve: at the basis curve's point nearest `point`, or at `parameter` (in
// the basis curve's parameter as the records above define it).
struct CurveTrim {
  bool atPoint = false;
  Vec3 point;
  double parameter = 0.0;
};

// The part of `basis` from `start` to `end`; against the basis (senseAgreement false) the same
// points as from `end` to `start` along it, run backwards.
struct TrimmedCurve {
  std::shared_ptr<const ExactCurve> basis;
  CurveTrim start;
  CurveTrim end;
  bool senseAgreement = true;
};

// Bounded curves joined end to end within the builder's tolerance, each run backwards where
// sameSense is false. At least one segment.
struct CompositeCurve {
  struct Segment {
    std::shared_ptr<const ExactCurve> curve;
    bool sameSense = true;
  };
  std::vector<Segment> segments;
  std::string name;
};

struct ExactCurve {
  std::variant<LineCurve, CircleCurve, EllipseCurve, BSplineCurveData, TrimmedCurve, CompositeCurve> shape;
};

// Surfaces: elementary ones in the frame of their `frame`; the swept ones sweep a curve given in
// the frame of `position`.
struct PlaneSurface {
  Matrix4 frame;  // the plane is the frame's XY plane
};
struct CylindricalSurface {
  Matrix4 frame;  // about the frame's Z axis
  double radius = 0.0;
};
struct SphericalSurface {
  Matrix4 frame;
  double radius = 0.0;
};
struct ToroidalSurface {
  Matrix4 frame;  // about the frame's Z axis
  double majorRadius = 0.0;
  double minorRadius = 0.0;
};
struct RevolutionSurface {
  ExactCurve profile;
  Matrix4 position;
  Matrix4 axis;  // the axis of revolution is this frame's Z axis through its origin
};
struct ExtrusionSurface {
  ExactCurve profile;
  Matrix4 position;
  Vec3 direction;  // of the extrusion
};
// A B-spline surface: rows of poles along u (a row shorter than the first takes the origin for
// the poles it lacks), `weights` empty or one per pole of the first row's size in every row.
struct BSplineSurfaceData {
  std::vector<std::vector<Vec3>> poles;
  std::vector<std::vector<double>> weights;
  std::vector<double> uKnots;
  std::vector<int> uMultiplicities;
  std::vector<double> vKnots;
  std::vector<int> vMultiplicities;
  int uDegree = 1;
  int vDegree = 1;
};

using ExactSurface = std::variant<PlaneSurface, CylindricalSurface, SphericalSurface, ToroidalSurface,
                                  RevolutionSurface, ExtrusionSurface, BSplineSurfaceData>;

// The parts shells share, named by their place in `vertices` and `edges`.
struct BrepVertex {
  Vec3 point;
  std::string name;
};

// The part of `curve` from vertex `start` to vertex `end` (or, where they are one vertex or lie
// within the tolerance, all of a closed curve; nothing for an open one), along the curve's sense
// or, with sameSense false, against it.
struct BrepEdge {
  std::size_t start = 0;
  std::size_t end = 0;
  ExactCurve curve;
  bool sameSense = true;
  std::string name;
};

struct BrepTopology {
  std::vector<BrepVertex> vertices;
  std::vector<BrepEdge> edges;
};

// One bound of a face: a polygon, a loop of edges (each along the edge or, with `forward`
// false, against it), or a vertex (an apex or a pole, which bounds nothing). `reversed`: the
// bound runs clockwise about the face's side of the surface.
struct BrepBound {
  enum class Kind { Polygon, Edges, Vertex };
  struct OrientedEdge {
    std::size_t edge = 0;
    bool forward = true;
  };
  Kind kind = Kind::Polygon;
  std::vector<Vec3> polygon;
  std::vector<OrientedEdge> edges;
  bool reversed = false;
  std::string name;
  // False on the last bound of a face whose reading stopped among this loop's edges.
  bool complete = true;
};

// A face on `surface` (its side of it the surface's normal side, or with sameSense false the
// other), bounded by `bounds`. A face bounded by vertices alone is the whole of its closed
// surface.
//
// Reading stopped where `unread` is set, which says why, and the face holds what was read before
// it: its surface when that was read, and its bounds up to the one being read. The builder builds
// that much, as one pass over the file would have built it (its edges are shared alike, and a
// failure on the way is the face's reason), and then fails the face with `unread`.
struct BrepFace {
  std::optional<ExactSurface> surface;
  bool sameSense = true;
  std::vector<BrepBound> bounds;
  std::string name;
  std::optional<std::string> unread;
};

struct BrepShell {
  std::vector<BrepFace> faces;
};

struct BrepShellResult {
  // A solid when the faces closed into one, else the sewn parts (one, or a compound of them);
  // null when no face was built.
  TopoDS_Shape shape;
  bool solid = false;         // shape is one closed solid
  std::size_t parts = 0;      // closed and open shells and lone faces the sewing left
  std::size_t solids = 0;     // of them, closed shells made solids
  std::size_t openFaces = 0;  // faces in the parts that do not close
  // Each face built as it lies in `shape` (the same TShape, whatever its orientation there), with
  // its place in BrepShell::faces, so that a face lost later on (one the mesher cannot fill) can
  // be named. A face the sewing or the fixing of a shell replaced by nothing is not listed.
  struct BuiltFace {
    TopoDS_Shape face;
    std::size_t index = 0;
  };
  std::vector<BuiltFace> faces;
};

// Builds the shells of one advanced brep, sharing the vertices and edges of one BrepTopology
// among them. One thread at a time.
class AdvancedBrepBuilder {
public:
  // `tolerance`: how far vertices may lie off their edges' curves, and the sewing tolerance.
  explicit AdvancedBrepBuilder(double tolerance);
  ~AdvancedBrepBuilder();
  AdvancedBrepBuilder(const AdvancedBrepBuilder&) = delete;
  AdvancedBrepBuilder& operator=(const AdvancedBrepBuilder&) = delete;

  // Called for each face left out, as it is met: its place in BrepShell::faces and why (an
  // OpenCASCADE failure as "OpenCASCADE: <message>").
  using FaceLeftOut = std::function<void(std::size_t face, const std::string& reason)>;

  // Called for each face built otherwise than on its surface as given, as it is met: its place
  // in BrepShell::faces and what was done. A face on a swept surface whose edges lie off the
  // surface (beyond ten times the tolerance or a thousandth of the face's size, which refitted
  // edges stay within) is built on the surface with its Position left out where its
  // edges lie on that (a profile, or an axis of revolution, given in the object's coordinates
  // and placed once more), else, for a face of one loop in a plane, in that plane; any other such
  // face is left out.
  using FaceNoted = std::function<void(std::size_t face, const std::string& note)>;

  // The shell's faces sewn together, each face that cannot be built left out and reported to
  // `leftOut`; each closed shell of the result becomes a solid, and nothing is dropped. A null
  // shape, and nothing sewn, when no face could be built. `topology` must be the same, grown only by appending, for every shell of one
  // builder. Throws what OpenCASCADE throws when sewing fails; std::bad_alloc passes through.
  [[nodiscard]] BrepShellResult shell(const BrepTopology& topology, const BrepShell& shell, const FaceLeftOut& leftOut,
                                      const FaceNoted& noted = {});

private:
  struct State;
  std::unique_ptr<State> state_;
};

// A closed solid turned, where it has to be, so that its faces point out of the material.
[[nodiscard]] TopoDS_Shape outwardSolid(const TopoDS_Shape& solid);

} // namespace ifclib::geom::kernel
