/*
 * Writes a computed triangle mesh into the document from the bottom up: points, then the loop,
 * bound and face of each triangle, then the shell and the solid. References are made to the
 * instance that add returns, so an entity has to be added before another can refer to it.
 */
#include "cad/internal/faceted_brep_ifc.h"

#include <new>
#include <exception>

#include "cad/internal/faceted_brep.h"

namespace cad {

using ifclib::edit::Document;
using ifclib::edit::Instance;
using ifclib::edit::Value;

Instance& buildFacetedBrep(Document& file, const CadPlane& bottomPlane, const CadPlane& topPlane,
                           const Contour& bottomContour, const Contour& topContour) {
  const FacetedBrepMesh mesh = buildFacetedBrepMesh(bottomPlane, topPlane, bottomContour, topContour);

  std::vector<const Instance*> points;
  points.reserve(mesh.points.size());
  for (const Point& p : mesh.points) {
    Instance point = file.make("IfcCartesianPoint");
    point.set("Coordinates", Value::reals({p.x, p.y, p.z}));
    // Entry i is the added instance of mesh.points[i], so the triangles' indices apply unchanged.
    // The pointers must stay valid while later entities are added.
    points.push_back(&file.add(std::move(point)));
  }

  std::vector<Value> faces;
  faces.reserve(mesh.faces.size());
  for (const BrepTriangle& t : mesh.faces)
    pushIfNotNull(faces, &addTriangleFace(file, addTrianglePolyLoop(file, points, t.a, t.b, t.c)));

  Instance shell = file.make("IfcClosedShell");
  shell.set("CfsFaces", Value::list(std::move(faces)));
  const Instance& addedShell = file.add(std::move(shell));
  Instance brep = file.make("IfcFacetedBrep");
  brep.set("Outer", Value::ref(addedShell));
  return file.add(std::move(brep));
}

Instance* tryBuildFacetedBrep(Document& file, const CadPlane& bottomPlane, const CadPlane& topPlane,
                              const Contour& bottomContour, const Contour& topContour, std::string* reason) {
  try {
    return &buildFacetedBrep(file, bottomPlane, topPlane, bottomContour, topContour);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    if (reason) {
      // Copying the message can itself throw. The reason is then left empty and the caller still
      // gets null.
      try {
        *reason = e.what();
      } catch (...) {
        reason->clear();
      }
    }
    return nullptr;
  }
}

Instance& addTrianglePolyLoop(Document& file, const std::vector<const Instance*>& points, std::size_t a,
                              std::size_t b, std::size_t c) {
  std::vector<Value> polygon;
  polygon.reserve(3);
  // An index outside the list throws std::out_of_range here, before the loop is created.
  pushIfNotNull(polygon, points.at(a));
  pushIfNotNull(polygon, points.at(b));
  pushIfNotNull(polygon, points.at(c));
  Instance loop = file.make("IfcPolyLoop");
  loop.set("Polygon", Value::list(std::move(polygon)));
  return file.add(std::move(loop));
}

Instance& addTriangleFace(Document& file, const Instance& loop) {
  Instance bound = file.make("IfcFaceBound");
  bound.set("Bound", Value::ref(loop));
  bound.set("Orientation", Value::boolean(true));
  const Instance& addedBound = file.add(std::move(bound));
  Instance face = file.make("IfcFace");
  // The reference is taken from addedBound because the local bound has been moved from.
  face.set("Bounds", Value::list({Value::ref(addedBound)}));
  return file.add(std::move(face));
}

void pushIfNotNull(std::vector<Value>& list, const Instance* entity) {
  if (entity) list.push_back(Value::ref(*entity));
}

} // namespace cad
