// Ear clipping of a cap contour (triangulateCapContour in faceted_brep.h).
//
// The rule: at every step clip the first ear of the remaining outline in contour order (isEar);
// when there is none, drop the first flat corner without a triangle; when there is none either
// (a self-intersecting outline), clip the corner of smallest area, the first of equal ones.
// Scanning for that ear and testing every remaining point against each candidate costs O(n^2)
// per footprint and more, so the same sequence is found from state kept up to date instead:
//
// - A corner's ear test depends on its two neighbours and on the points still listed. Points only
//   ever leave, so a corner whose neighbours stay either stays an ear or stays blocked until the
//   point that blocks it leaves. A clip or drop therefore retests only the two corners beside it
//   and the corners it was recorded as blocking (each blocked corner keeps one blocker).
// - The ears, the flat corners and the corner areas sit in min-heaps keyed by contour index (the
//   outline keeps contour order), stale entries skipped when they come to the top.
// - Blockers come from a k-d tree over all points, with live counts per node. A node is skipped
//   only when one edge of the corner's triangle has it wholly outside, by a margin far above the
//   rounding of the point test, and every point it yields is decided by the same ear::blocks as
//   the plain scan. So the triangles are the plain rule's, bit for bit, in about n log n for
//   outlines whose ears are small against the footprint.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <queue>
#include <tuple>
#include <utility>
#include <vector>

#include "cad/internal/ear_test.h"
#include "cad/internal/faceted_brep.h"

namespace cad {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Static k-d tree over the contour's points; a point leaves by clearing its live flag.
class PointIndex {
public:
  explicit PointIndex(const Contour& contour) : contour(contour), live(contour.size(), 1), leafOf(contour.size()) {
    order.resize(contour.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    nodes.reserve(4 * (contour.size() / kLeafSize + 1));
    build(0, order.size(), kNone);
  }

  void remove(std::size_t point) {
    live[point] = 0;
    for (std::size_t node = leafOf[point]; node != kNone; node = nodes[node].parent) --nodes[node].liveCount;
  }

  // A listed point other than the corner's own three that blocks the convex corner `k`, or kNone.
  [[nodiscard]] std::size_t findBlocker(const ear::Corner& k, std::size_t ia, std::size_t iq, std::size_t iw) {
    stack.clear();
    stack.push_back(0);
    while (!stack.empty()) {
      const Node& node = nodes[stack.back()];
      stack.pop_back();
      if (node.liveCount == 0 || outside(k, node)) continue;
      if (node.left == kNone) {
        for (std::size_t i = node.begin; i < node.end; ++i) {
          const std::size_t p = order[i];
          if (!live[p] || p == ia || p == iq || p == iw) continue;
          if (ear::blocks(k, contour[p])) return p;
        }
        continue;
      }
      stack.push_back(node.right);
      stack.push_back(node.left);
    }
    return kNone;
  }

private:
  static constexpr std::size_t kLeafSize = 8;

  struct Node {
    double x0, y0, x1, y1;  // the box of the node's points
    std::size_t begin, end; // its points: order[begin, end)
    std::size_t left, right, parent;
    std::size_t liveCount;
  };

  std::size_t build(std::size_t begin, std::size_t end, std::size_t parent) {
    const std::size_t id = nodes.size();
    Node node{};
    node.begin = begin;
    node.end = end;
    node.left = node.right = kNone;
    node.parent = parent;
    node.liveCount = end - begin;
    node.x0 = node.y0 = std::numeric_limits<double>::infinity();
    node.x1 = node.y1 = -std::numeric_limits<double>::infinity();
    for (std::size_t i = begin; i < end; ++i) {
      const Point& p = contour[order[i]];
      node.x0 = std::min(node.x0, p.x);
      node.y0 = std::min(node.y0, p.y);
      node.x1 = std::max(node.x1, p.x);
      node.y1 = std::max(node.y1, p.y);
    }
    nodes.push_back(node);
    if (end - begin <= kLeafSize) {
      for (std::size_t i = begin; i < end; ++i) leafOf[order[i]] = id;
      return id;
    }
    // The wider side split at the median.
    const bool alongX = (node.x1 - node.x0) >= (node.y1 - node.y0);
    const std::size_t middle = begin + (end - begin) / 2;
    const auto first = order.begin();
    std::nth_element(first + static_cast<std::ptrdiff_t>(begin), first + static_cast<std::ptrdiff_t>(middle),
                     first + static_cast<std::ptrdiff_t>(end), [&](std::size_t a, std::size_t b) {
                       const double ka = alongX ? contour[a].x : contour[a].y;
                       const double kb = alongX ? contour[b].x : contour[b].y;
                       return ka < kb || (ka == kb && a < b);
                     });
    const std::size_t left = build(begin, middle, id);
    const std::size_t right = build(middle, end, id);
    nodes[id].left = left;
    nodes[id].right = right;
    return id;
  }

  // Whether the edge function E(r) = u x (r - b) of one triangle edge keeps every point of the
  // node's box beyond the tolerance, on the outer side. Its extreme over the box lies at a corner
  // of the box, whose coordinates are those of actual points; `slack` exceeds the rounding of E at
  // any point of the box by orders of magnitude, so no point that ear::blocks would accept is
  // ever skipped.
  static bool beyond(double ux, double uy, const Point& b, const Node& node, double d, double eps) {
    const double farX = std::max(std::fabs(node.x0 - b.x), std::fabs(node.x1 - b.x));
    const double farY = std::max(std::fabs(node.y0 - b.y), std::fabs(node.y1 - b.y));
    const double slack = 1e-12 * (std::fabs(ux) * farY + std::fabs(uy) * farX);
    if (d > 0.0) {
      const double y = ux >= 0.0 ? node.y1 : node.y0;
      const double x = uy >= 0.0 ? node.x0 : node.x1;
      const double largest = ear::cross2(ux, uy, x - b.x, y - b.y) + slack;
      return std::isfinite(largest) && largest < -eps;
    }
    const double y = ux >= 0.0 ? node.y0 : node.y1;
    const double x = uy >= 0.0 ? node.x1 : node.x0;
    const double smallest = ear::cross2(ux, uy, x - b.x, y - b.y) - slack;
    return std::isfinite(smallest) && smallest > eps;
  }

  static bool outside(const ear::Corner& k, const Node& node) {
    if (!(k.d > 0.0) && !(k.d < 0.0)) return false; // nothing blocks such a corner; skip nothing either
    return beyond(k.q.x - k.a.x, k.q.y - k.a.y, k.a, node, k.d, k.eps) ||
           beyond(k.w.x - k.q.x, k.w.y - k.q.y, k.q, node, k.d, k.eps) ||
           beyond(k.a.x - k.w.x, k.a.y - k.w.y, k.w, node, k.d, k.eps);
  }

  const Contour& contour;
  std::vector<std::size_t> order;
  std::vector<Node> nodes;
  std::vector<unsigned char> live;
  std::vector<std::size_t> leafOf;
  std::vector<std::size_t> stack;
};

// The remaining outline as a ring over contour indices, with each corner's ear state.
class EarClipper {
public:
  EarClipper(const Contour& contour, bool counterClockwise)
      : contour(contour), counterClockwise(counterClockwise), index(contour), prev(contour.size()),
        next(contour.size()), version(contour.size(), 0), ear(contour.size(), 0), live(contour.size(), 1),
        waiting(contour.size()), remaining(contour.size()) {
    const std::size_t n = contour.size();
    for (std::size_t i = 0; i < n; ++i) {
      prev[i] = (i + n - 1) % n;
      next[i] = (i + 1) % n;
    }
    for (std::size_t i = 0; i < n; ++i) assess(i);
  }

  [[nodiscard]] std::vector<BrepTriangle> run() {
    std::vector<BrepTriangle> triangles;
    triangles.reserve(contour.size());
    while (remaining >= 3) {
      std::size_t chosen = firstEar();
      if (chosen != kNone) {
        triangles.push_back({prev[chosen], chosen, next[chosen]});
        remove(chosen);
        continue;
      }
      chosen = firstFlat();
      if (chosen != kNone) {
        remove(chosen);
        continue;
      }
      // No ear and no flat corner (a self-intersecting outline): cut the smallest corner so the
      // loop still ends.
      chosen = smallestCorner();
      triangles.push_back({prev[chosen], chosen, next[chosen]});
      remove(chosen);
    }
    return triangles;
  }

private:
  using MinHeap = std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>>;
  struct AreaEntry {
    double area;
    std::size_t corner;
    std::uint64_t version;
    bool operator>(const AreaEntry& o) const { return area > o.area || (area == o.area && corner > o.corner); }
  };

  // The state of corner `i` for its present neighbours.
  void assess(std::size_t i) {
    const double area = ear::cornerArea(contour[prev[i]], contour[i], contour[next[i]]);
    if (ear::isFlat(area)) {
      flats.push(i);
    } else {
      areas.push({area, i, version[i]});
    }
    testEar(i);
  }

  void testEar(std::size_t i) {
    const std::size_t a = prev[i];
    const std::size_t w = next[i];
    const ear::Corner k = ear::makeCorner(contour[a], contour[i], contour[w], counterClockwise);
    ear[i] = 0;
    if (!k.convex) return;
    // With three corners left nothing else is listed.
    const std::size_t blocker = remaining > 3 ? index.findBlocker(k, a, i, w) : kNone;
    if (blocker == kNone) {
      ear[i] = 1;
      ears.push(i);
      return;
    }
    waiting[blocker].push_back({i, version[i]});
  }

  void remove(std::size_t i) {
    live[i] = 0;
    ear[i] = 0;
    --remaining;
    index.remove(i);
    const std::size_t a = prev[i];
    const std::size_t w = next[i];
    next[a] = w;
    prev[w] = a;
    ++version[a];
    ++version[w];
    assess(a);
    assess(w);
    std::vector<std::pair<std::size_t, std::uint64_t>> blocked;
    blocked.swap(waiting[i]);
    for (const auto& [corner, seen] : blocked) {
      if (live[corner] && version[corner] == seen && !ear[corner]) testEar(corner);
    }
  }

  std::size_t firstEar() {
    while (!ears.empty() && !(live[ears.top()] && ear[ears.top()])) ears.pop();
    return ears.empty() ? kNone : ears.top();
  }

  // Flatness changes with the neighbours only, and a corner whose neighbours change is pushed
  // again when it is flat; an entry whose corner left or stopped being flat is stale.
  std::size_t firstFlat() {
    while (!flats.empty()) {
      const std::size_t i = flats.top();
      if (live[i] && ear::isFlat(ear::cornerArea(contour[prev[i]], contour[i], contour[next[i]]))) return i;
      flats.pop();
    }
    return kNone;
  }

  // Reached with no flat corner left, so every remaining corner has a current entry.
  std::size_t smallestCorner() {
    while (!areas.empty()) {
      const AreaEntry& top = areas.top();
      if (live[top.corner] && version[top.corner] == top.version) return top.corner;
      areas.pop();
    }
    return next[0]; // unreachable: corners with an entry remain
  }

  const Contour& contour;
  const bool counterClockwise;
  PointIndex index;
  std::vector<std::size_t> prev;
  std::vector<std::size_t> next;
  std::vector<std::uint64_t> version;
  std::vector<unsigned char> ear;
  std::vector<unsigned char> live;
  std::vector<std::vector<std::pair<std::size_t, std::uint64_t>>> waiting;
  std::size_t remaining;
  MinHeap ears;
  MinHeap flats;
  std::priority_queue<AreaEntry, std::vector<AreaEntry>, std::greater<>> areas;
};

} // namespace

std::vector<BrepTriangle> triangulateCapContour(const Contour& contour, std::string_view label) {
  validateCapContour(contour, label);
  std::vector<std::size_t> all(contour.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  const bool counterClockwise = signedAreaXY(contour, all) > 0.0;
  return EarClipper(contour, counterClockwise).run();
}

} // namespace cad
