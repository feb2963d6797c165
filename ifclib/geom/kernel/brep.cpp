#include "ifclib/geom/kernel/brep.h"

#include <algorithm>
#include <cmath>

#include <BRep_Tool.hxx>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepLib.hxx>
#include <BRep_Builder.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Wire.hxx>

#include "ifclib/geom/kernel/occt_util.h"
#include "ifclib/geom/kernel/polygon_triangulation.h"

namespace ifclib::geom::kernel {
namespace {

std::vector<Vec3> distinctLoop(const std::vector<Vec3>& loop) {
  std::vector<Vec3> out;
  for (const Vec3& p : loop)
    if (out.empty() || length(out.back() - p) > 1e-12)
      out.push_back(p);
  while (out.size() > 1 && length(out.front() - out.back()) <= 1e-12)
    out.pop_back();
  return out;
}

[[nodiscard]] bool polygonWire(const std::vector<Vec3>& loop, TopoDS_Wire& wire) {
  BRepBuilderAPI_MakePolygon polygon;
  for (const Vec3& p : loop)
    polygon.Add(toPnt(p));
  polygon.Close();
  if (!polygon.IsDone())
    return false;
  wire = polygon.Wire();
  return true;
}

// A face without area: all its points on one line, or so close to one that its width across
// the longest chord is a thousandth of a micrometre or less. Exporters write such slivers where
// collinear points of a polygon meet coordinates of 1e-21 instead of 0; kept as faces they lead
// OpenCASCADE's booleans into results with more volume than the host (openings then stay uncut).
// Dropped like a face of no area at all; sewing closes the seam along their longest edge.
[[nodiscard]] bool sliver(const std::vector<Vec3>& loop, const Vec3& newell) {
  double longest = 0.0;
  for (std::size_t i = 0; i < loop.size(); ++i)
    longest = std::max(longest, length(loop[(i + 1) % loop.size()] - loop[i]));
  // The Newell vector's length is twice the area; the width is the area over half the chord.
  return !(length(newell) > 0.0) || !(longest > 0.0) || length(newell) / longest <= 1e-9;
}

// Largest distance of a loop's points from the plane through its first point with normal n.
double planarity(const std::vector<Vec3>& loop, const Vec3& n) {
  double d = 0.0;
  for (const Vec3& p : loop)
    d = std::max(d, std::abs(dot(p - loop[0], n)));
  return d;
}

void addTriangles(const std::vector<Vec3>& outer, const std::vector<std::vector<Vec3>>& holes,
                  std::vector<TopoDS_Face>& out) {
  std::vector<Vec3> all = outer;
  for (const auto& h : holes)
    all.insert(all.end(), h.begin(), h.end());
  const std::vector<std::uint32_t> tris = triangulatePolygon(outer, holes);
  for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
    TopoDS_Wire w;
    if (!polygonWire({all[tris[t]], all[tris[t + 1]], all[tris[t + 2]]}, w))
      continue;
    BRepBuilderAPI_MakeFace f(w, true);
    if (f.IsDone())
      out.push_back(f.Face());
  }
}

// A loop's corners as a key that is the same for every starting corner: turned to start at its
// smallest corner (the first of them where it repeats).
std::vector<Vec3> rotatedToSmallest(std::vector<Vec3> loop) {
  auto less = [](const Vec3& a, const Vec3& b) {
    return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
  };
  std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end(), less), loop.end());
  return loop;
}

bool lessLoop(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const Vec3& p, const Vec3& q) {
    return p.x != q.x ? p.x < q.x : p.y != q.y ? p.y < q.y : p.z < q.z;
  });
}

} // namespace

std::size_t dropBackToBackFaces(std::vector<PolygonFace>& faces) {
  // Each face without holes by its corners as written, and by the same corners the other way
  // round; a face meets its reverse where the second key of one is the first key of another.
  struct Keyed {
    std::vector<Vec3> key;
    std::size_t face;
    bool reversed;
  };
  std::vector<Keyed> keys;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (!faces[i].inner.empty())
      continue;
    std::vector<Vec3> loop = distinctLoop(faces[i].outer);
    if (loop.size() < 3)
      continue;
    keys.push_back({rotatedToSmallest(loop), i, false});
    std::reverse(loop.begin(), loop.end());
    keys.push_back({rotatedToSmallest(std::move(loop)), i, true});
  }
  std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (lessLoop(a.key, b.key))
      return true;
    if (lessLoop(b.key, a.key))
      return false;
    return a.face != b.face ? a.face < b.face : a.reversed < b.reversed;
  });
  // Within a run of equal keys, faces as written and faces reversed pair off in the order
  // written; what is left over of either stays.
  std::vector<char> dropped(faces.size(), 0);
  std::size_t count = 0;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i;
    while (j < keys.size() && !lessLoop(keys[i].key, keys[j].key))
      ++j;
    std::vector<std::size_t> written, turned;
    for (std::size_t k = i; k < j; ++k)
      (keys[k].reversed ? turned : written).push_back(keys[k].face);
    for (std::size_t a = 0, b = 0; a < written.size() && b < turned.size();) {
      const std::size_t f = written[a], g = turned[b];
      if (f == g || dropped[f]) {
        ++a;
        continue;
      }
      if (dropped[g]) {
        ++b;
        continue;
      }
      dropped[f] = dropped[g] = 1;
      count += 2;
      ++a;
      ++b;
    }
    i = j;
  }
  if (count > 0) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
      if (dropped[i])
        continue;
      if (out != i)
        faces[out] = std::move(faces[i]);
      ++out;
    }
    faces.resize(out);
  }
  return count;
}

bool faceWithoutWidth(const PolygonFace& face) {
  const std::vector<Vec3> outer = distinctLoop(face.outer);
  return outer.size() < 3 || sliver(outer, newellNormal(outer));
}

TopoDS_Shape makeFacetedBrep(const std::vector<PolygonFace>& written, const BrepOptions& options,
                             std::size_t* rejectedFaces) {
  std::vector<PolygonFace> withoutFins;
  if (options.makeSolid) {
    withoutFins = written;
    if (dropBackToBackFaces(withoutFins) == 0)
      withoutFins.clear();
  }
  const std::vector<PolygonFace>& input = withoutFins.empty() ? written : withoutFins;
  std::size_t rejected = 0;
  std::vector<TopoDS_Face> faces;
  faces.reserve(input.size());
  try {
    for (const PolygonFace& face : input) {
      const std::vector<Vec3> outer = distinctLoop(face.outer);
      const Vec3 nn = outer.size() >= 3 ? newellNormal(outer) : Vec3{};
      if (outer.size() < 3 || sliver(outer, nn)) {
        ++rejected;
        continue;
      }
      const Vec3 n = normalized(nn);
      std::vector<std::vector<Vec3>> holes;
      for (const auto& loop : face.inner) {
        std::vector<Vec3> h = distinctLoop(loop);
        if (h.size() >= 3 && length(newellNormal(h)) > 0.0)
          holes.push_back(std::move(h));
      }
      double deviation = planarity(outer, n);
      for (const auto& h : holes)
        deviation = std::max(deviation, planarity(h, n));
      if (deviation > options.sewingTolerance) {
        addTriangles(outer, holes, faces);
        continue;
      }
      TopoDS_Wire wire;
      if (!polygonWire(outer, wire)) {
        ++rejected;
        continue;
      }
      BRepBuilderAPI_MakeFace make(wire, true);
      if (!make.IsDone()) {
        addTriangles(outer, holes, faces);
        continue;
      }
      // The plane's normal follows the outer loop; voids must run the other way round.
      for (auto& h : holes) {
        if (dot(newellNormal(h), n) > 0.0)
          std::reverse(h.begin(), h.end());
        TopoDS_Wire hw;
        if (polygonWire(h, hw))
          make.Add(hw);
      }
      if (make.IsDone())
        faces.push_back(make.Face());
      else
        ++rejected;
    }
    if (rejectedFaces)
      *rejectedFaces = rejected;
    if (faces.empty())
      throw GeometryError("faceted brep without a usable face");

    BRepBuilderAPI_Sewing sewing(options.sewingTolerance, true, true, true, false);
    for (const TopoDS_Face& f : faces)
      sewing.Add(f);
    sewing.Perform();
    const TopoDS_Shape sewn = sewing.SewedShape();
    if (!options.makeSolid)
      return sewn;

    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    std::size_t parts = 0;
    TopoDS_Shape single;
    for (TopExp_Explorer ex(sewn, TopAbs_SHELL); ex.More(); ex.Next()) {
      TopoDS_Shell shell = TopoDS::Shell(ex.Current());
      TopoDS_Shape part = shell;
      if (BRep_Tool::IsClosed(shell)) {
        BRepBuilderAPI_MakeSolid solid(shell);
        if (solid.IsDone()) {
          TopoDS_Solid s = solid.Solid();
          BRepLib::OrientClosedSolid(s);
          part = s;
        }
      }
      builder.Add(compound, part);
      single = part;
      ++parts;
    }
    // Faces the sewing left on their own.
    for (TopExp_Explorer ex(sewn, TopAbs_FACE, TopAbs_SHELL); ex.More(); ex.Next()) {
      builder.Add(compound, ex.Current());
      single = ex.Current();
      ++parts;
    }
    if (parts == 1)
      return single;
    return compound;
  } catch (const Standard_Failure& e) {
    throw GeometryError(std::string("faceted brep failed: ") + e.GetMessageString());
  }
}

} // namespace ifclib::geom::kernel
