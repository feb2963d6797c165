/*
 * Sorts convex polygons down a binary tree of face planes and collects the parts that end up
 * inside the solid. A query enters at the root, and classify and descend call each other until a
 * missing child decides between inside and outside. A node gets its plane from expand when a
 * polygon first arrives there. One budget of sorted pieces covers the whole tree; once it is
 * exceeded classification stops, so ok() has to be checked after the queries.
 */
#include "ifclib/geom/kernel/internal/plane_tree.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace ifclib::geom::kernel::detail {

PlaneTree::PlaneTree(std::vector<PlanePiece> pieces, double tolerance)
    : tol_(tolerance), budget_(32 * pieces.size() + 64) {
  if (!pieces.empty())
    root_ = node(std::move(pieces));
}

void PlaneTree::inside(const Polygon& poly, std::vector<Polygon>& out) {
  if (ok())
    classify(root_, poly, out);
}

int PlaneTree::node(std::vector<PlanePiece> pieces) {
  nodes_.push_back({});
  nodes_.back().pieces = std::move(pieces);
  return static_cast<int>(nodes_.size() - 1);
}

void PlaneTree::expand(int index) {
  std::vector<PlanePiece> pieces = std::move(nodes_[static_cast<std::size_t>(index)].pieces);
  // Of a few candidates, the plane that splits few pieces and leaves about as many on either
  // side: a wall's faces mostly share planes that split nothing, and taking those in turn
  // would make a chain that every query runs down and sorts all the way.
  std::size_t best = 0, bestScore = std::numeric_limits<std::size_t>::max();
  const std::size_t step = std::max<std::size_t>(1, pieces.size() / 8);
  for (std::size_t k = 0; k < pieces.size(); k += step) {
    std::size_t splits = 0, front = 0, back = 0;
    for (const PlanePiece& p : pieces) {
      const Side all = sides(p.corners, pieces[k].normal, pieces[k].offset);
      splits += all == kSpanning ? 1 : 0;
      front += all == kFront ? 1 : 0;
      back += all == kBack ? 1 : 0;
    }
    // A split weighs as much as an imbalance of four: one split with 5 in front and 3 behind
    // scores 6 and beats no split with 9 in front and none behind, which scores 9.
    const std::size_t score = 4 * splits + (front > back ? front - back : back - front);
    if (score < bestScore) {
      best = k;
      bestScore = score;
    }
  }
  const Vec3 n = pieces[best].normal;
  const double d = pieces[best].offset;
  std::vector<PlanePiece> front, back;
  Polygon f, b;
  for (PlanePiece& p : pieces) {
    switch (sides(p.corners, n, d)) {
    // The node's own plane now stands for these pieces; handed to a child, they would offer the
    // same plane again.
    case kOn:
      break;
    case kFront:
      front.push_back(std::move(p));
      break;
    case kBack:
      back.push_back(std::move(p));
      break;
    default:
      split(p.corners, n, d, tol_, f, b);
      if (!f.empty())
        front.push_back({f, p.normal, p.offset});
      if (!b.empty())
        back.push_back({b, p.normal, p.offset});
    }
  }
  if (front.size() + back.size() > budget_)
    ok_ = false;
  budget_ -= std::min(budget_, front.size() + back.size());
  const int frontChild = front.empty() ? -1 : node(std::move(front));
  const int backChild = back.empty() ? -1 : node(std::move(back));
  // Taken after both children exist, since node() appends to nodes_ and may move its storage.
  Node& self = nodes_[static_cast<std::size_t>(index)];
  self.normal = n;
  self.offset = d;
  self.front = frontChild;
  self.back = backChild;
  self.expanded = true;
}

void PlaneTree::classify(int index, const Polygon& poly, std::vector<Polygon>& out) {
  if (!nodes_[static_cast<std::size_t>(index)].expanded)
    expand(index);
  if (!ok_)
    return;
  const Node& node = nodes_[static_cast<std::size_t>(index)];
  // Copied out because descending may expand a child, which can move nodes_ and leave the
  // reference dangling.
  const Vec3 n = node.normal;
  const double d = node.offset;
  const int frontChild = node.front, backChild = node.back;
  switch (sides(poly, n, d)) {
  case kOn: {
    // Chains the two tests: what the front subtree finds inside is then passed to the back
    // subtree, so with no front child nothing survives.
    std::vector<Polygon> inFront;
    descend(frontChild, poly, false, inFront);
    for (const Polygon& p : inFront)
      descend(backChild, p, true, out);
    return;
  }
  case kFront:
    descend(frontChild, poly, false, out);
    return;
  case kBack:
    descend(backChild, poly, true, out);
    return;
  default:
    break;
  }
  Polygon front, back;
  split(poly, n, d, tol_, front, back);
  if (!front.empty())
    descend(frontChild, front, false, out);
  if (!back.empty())
    descend(backChild, back, true, out);
}

Side PlaneTree::sides(const Polygon& poly, const Vec3& n, double d) const {
  int all = kOn;
  for (const Vec3& c : poly)
    all |= sideOf(dot(n, c) - d, tol_);
  return static_cast<Side>(all);
}

void PlaneTree::descend(int child, const Polygon& poly, bool behind, std::vector<Polygon>& out) {
  if (child >= 0)
    classify(child, poly, out);
  else if (behind)
    out.push_back(poly);
}

} // namespace ifclib::geom::kernel::detail
