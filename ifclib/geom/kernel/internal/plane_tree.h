#pragma once
// The plane tree of the convex cut of a non-convex host (internal to the kernel): which parts of
// a convex polygon lie inside a closed polyhedron of planar faces.

#include <cstddef>
#include <vector>

#include "ifclib/geom/kernel/internal/convex_polygon.h"
#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel::detail {

// One convex piece of a face of a non-convex host, with its face's plane.
struct PlanePiece {
  Polygon corners;
  Vec3 normal;
  double offset = 0.0;
};

// A binary space partition by the planes of a closed polyhedron's faces (each face's pieces
// wound outward). Every node's plane is one or more of the faces; a region with no node in front
// of a plane lies outside the solid, one with no node behind it inside, so that a polygon pushed
// down the tree comes out split into the parts inside and outside. A node is split only when a
// polygon first reaches it: cutters reach a small part of a wall, and the rest is never sorted.
// One thread at a time: `inside` grows the tree.
class PlaneTree {
public:
  PlaneTree(std::vector<PlanePiece> pieces, double tolerance);

  // False when splitting took too many pieces (a tree that would cost more than the boolean);
  // what `inside` gave is then void.
  [[nodiscard]] bool ok() const { return ok_ && root_ >= 0; }

  // Appends to `out` the parts of the convex polygon inside the solid. A part on a node's plane
  // is inside only where the solid lies on both sides of that plane, so that no part on the
  // solid's boundary is kept.
  void inside(const Polygon& poly, std::vector<Polygon>& out);

private:
  struct Node {
    Vec3 normal;
    double offset = 0.0;
    int front = -1;
    int back = -1;
    bool expanded = false;
    std::vector<PlanePiece> pieces;  // until expanded
  };

  [[nodiscard]] int node(std::vector<PlanePiece> pieces);
  // Picks the node's plane and sorts its pieces to its children.
  void expand(int index);
  void classify(int index, const Polygon& poly, std::vector<Polygon>& out);
  // Where the polygon lies: on the plane, in front of it (corners on it allowed), behind it
  // (likewise), or across it; as split sorts its corners.
  [[nodiscard]] Side sides(const Polygon& poly, const Vec3& n, double d) const;
  void descend(int child, const Polygon& poly, bool behind, std::vector<Polygon>& out);

  double tol_;
  std::size_t budget_;
  bool ok_ = true;
  int root_ = -1;
  std::vector<Node> nodes_;
};

} // namespace ifclib::geom::kernel::detail
