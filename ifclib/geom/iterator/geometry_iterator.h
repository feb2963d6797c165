#pragma once
// Turns the listed products of an open model into triangle meshes.
//
//   ifclib::geom::Settings settings;
//   settings.set("use-world-coords", false);
//   ifclib::geom::GeometryIterator it(settings, file, {ids}, 8);
//   if (it.initialize())
//     do { const Element& e = *it.get(); ... } while (it.next());
//   bool partial = it.hadConversionErrors();
//
// What is delivered per product: one element per selected shape representation ('Body' of a
// 3D context whose ContextType is 'Model', 'Design', 'Model View', 'Detail View' or unset; else
// 'Facetation'; else an unidentified 3D representation of such a context; 2D contexts never),
// holding all its convertible items as one mesh in metres. Openings that void a listed product
// (or the aggregate it is a part of) are cut from it.
//
// Threads: the model is only read, so several iterators may run over one File at once, each
// owned by one thread. One iterator converts on up to `threads` threads of its own (with 1, on
// the calling thread inside initialize/next; a product with many items or openings, and a cut
// with many openings, may use the threads that no other task keeps busy, never more in all;
// what it delivers is the same for any thread count) and delivers on the thread that calls
// initialize/get/next; the delivery order is tasks in ascending geometry id, products in
// ascending express id within a task, for any thread count. Conversion is correct in any process
// but faster in one that keeps freed heap for reuse (platform::keepFreedHeapForReuse) and links the
// shared-allocator layer (ifclib/geom/kernel/shared_allocator.h), as the program does.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "ifclib/geom/iterator/settings.h"
#include "ifclib/model/file.h"

namespace ifclib::geom {

// The products to convert, by express id. Nothing is traversed: an aggregate does not pull in
// its parts, a host does not pull in its openings (they are used for the cut regardless).
struct ProductFilter {
  std::set<std::int32_t> include;
};

// One delivered triangulation.
// Invariants: vertices.size() % 3 == 0 and at least 3 vertices; faces.size() is a non-zero
// multiple of 3 and every index < vertices.size() / 3; normals is empty or vertices.size() long.
struct Element {
  std::int32_t productId = 0;
  // RepresentationIdentifier of the converted representation ("Body"), else its context's
  // ContextType ("Model").
  std::string context;
  // The product's placement in world coordinates, column-major, translation in [12..14], metres;
  // identity with use-world-coords. The same for every element of one product.
  base::Matrix4 placement;
  // "<N>" or "<N>-openings-<ids>": N is the express id of the converted shape representation, or
  // of the mapped representation when the representation is one untransformed mapped item.
  // Elements with equal geometry ids have equal vertices, faces and normals.
  std::string geometryId;
  std::vector<double> vertices;  // x, y, z per vertex, metres, product frame (or world)
  std::vector<int> faces;        // three indices per triangle, counter-clockwise seen from outside
  std::vector<double> normals;   // x, y, z per vertex, or empty
};

// An item or cut that could not be converted; the product was delivered without it (or, for
// `item` 0, not at all / uncut).
struct ConversionFailure {
  std::int32_t productId = 0;
  std::int32_t item = 0;        // express id of the failing item (or of the opening for a cut)
  std::string entityType;       // "IfcAdvancedBrep", ...
  std::string reason;
};

class GeometryIterator {
public:
  // `file` must be good and outlive the iterator. threads < 1 counts as 1.
  GeometryIterator(const Settings& settings, const File& file, ProductFilter filter, int threads);
  ~GeometryIterator();
  GeometryIterator(const GeometryIterator&) = delete;
  GeometryIterator& operator=(const GeometryIterator&) = delete;

  // Plans the tasks, starts the conversion and waits for the first element. Returns true iff at
  // least one element will be delivered (get() then returns it). Call once. Throws only for
  // fatal conditions (std::bad_alloc).
  [[nodiscard]] bool initialize();

  // The current element, valid until next(); null before a successful initialize and at the end.
  [[nodiscard]] const Element* get() const;
  // Advances; returns the next element or null at the end. A task that fails is skipped.
  const Element* next();

  // The task list, known after initialize(): each task converts one geometry and delivers it to
  // its products (ascending express ids).
  [[nodiscard]] std::size_t taskCount() const;
  [[nodiscard]] const std::vector<std::int32_t>& taskProducts(std::size_t task) const;
  // The representation the task converts (its geometry id's N).
  [[nodiscard]] std::int32_t taskRepresentation(std::size_t task) const;

  // After the loop (or at any time, for what has been converted so far): whether any item, cut or
  // product failed to convert.
  [[nodiscard]] bool hadConversionErrors() const;
  // The failures seen so far, in delivery order of their tasks.
  [[nodiscard]] std::vector<ConversionFailure> failures() const;

  // Conversion time so far, summed over the iterator's threads: all tasks, and the parts spent in
  // booleans (cuts, clippings, CSG) and in the mesher; interpretation is the rest.
  struct StageSeconds {
    double total = 0.0;
    double interpretation = 0.0;
    double booleans = 0.0;
    double meshing = 0.0;
  };
  [[nodiscard]] StageSeconds stageSeconds() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace ifclib::geom
