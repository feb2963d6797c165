// Mapped items: the transform of a mapping, the meshes and shapes of mapped representations,
// each built once and shared by every item that maps it, and the guard against representations
// that map themselves.
#include <memory>
#include <mutex>

#include <Standard_Failure.hxx>

#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/interpreter.h"
#include "ifclib/geom/iterator/internal/item_support.h"
#include "ifclib/geom/iterator/internal/nesting_path.h"
#include "ifclib/geom/kernel/mesh_ops.h"
#include "ifclib/geom/kernel/solid.h"

namespace ifclib::geom::detail {

using kernel::Matrix4;
using kernel::Mesh;

Matrix4 Interpreter::mappedItemTransform(const Entity& mappedItem) const {
  const Entity source = requireEntity(mappedItem, "MappingSource");
  const Matrix4 origin = axisPlacement(entityAttribute(source, "MappingOrigin"));
  const Matrix4 target = transformationOperator(entityAttribute(mappedItem, "MappingTarget"));
  return target * origin;
}

namespace {

// True when the representation reaches itself through mapped items. Checked before a cache entry
// is waited for: two threads building two representations that map each other would otherwise
// wait for each other forever.
[[nodiscard]] bool mapsCyclically(const Entity& rep, NestingPath& path) {
  if (path.depth() > 32)
    return true;
  if (path.contains(rep))
    return true;
  path.push(rep);
  for (const Entity& item : entityListAttribute(rep, "Items")) {
    if (!item || !item.isA("IfcMappedItem"))
      continue;
    const Entity source = entityAttribute(item, "MappingSource");
    const Entity inner = source ? entityAttribute(source, "MappedRepresentation") : Entity();
    if (inner && mapsCyclically(inner, path))
      return true;
  }
  path.pop();
  return false;
}

} // namespace

template <typename Result, typename Build>
std::shared_ptr<const Result> Interpreter::cached(Cache<Result>& cache, const Entity& rep, Build build) const {
  const std::int32_t id = rep.id();
  if (NestingPath::current().contains(rep))
    throw Error(rep.label() + ": mapped representation maps itself");
  std::shared_ptr<CacheEntry<Result>> entry;
  {
    std::lock_guard lock(cacheMutex_);
    auto& slot = cache[id];
    if (!slot)
      slot = std::make_shared<CacheEntry<Result>>();
    entry = slot;
  }
  if (!entry->checked.load(std::memory_order_acquire)) {
    NestingPath path;
    if (mapsCyclically(rep, path))
      throw Error(rep.label() + ": mapped representations map each other");
    entry->checked.store(true, std::memory_order_release);
  }
  std::call_once(entry->once, [&] {
    const OnNestingPath onPath(rep);
    entry->result = std::make_shared<const Result>(build(entityListAttribute(rep, "Items")));
  });
  return entry->result;
}

std::shared_ptr<const MeshResult> Interpreter::mappedRepresentationMesh(const Entity& rep) const {
  return cached(meshCache_, rep, [this](const std::vector<Entity>& items) { return meshItems(items); });
}

std::shared_ptr<const ShapeResult> Interpreter::cachedShapes(const Entity& rep) const {
  return cached(shapeCache_, rep, [this](const std::vector<Entity>& items) { return shapeItems(items); });
}

ShapeResult Interpreter::representationShapes(const Entity& rep, ThreadTurns* turns) const {
  if (!cacheShapes_)
    return shapeItems(entityListAttribute(rep, "Items"), turns);
  const std::shared_ptr<const ShapeResult> shared = cachedShapes(rep);
  // The mesher stores triangles on the faces it meshes and a boolean result keeps the faces it
  // did not touch, so every caller gets a copy of its own.
  ShapeResult out;
  out.failures = shared->failures;
  out.items = shared->items;
  // The copies' faces are new; they keep their surfaces, by which a face lost later is traced.
  out.origins = shared->origins;
  for (const TopoDS_Shape& s : shared->shapes)
    out.shapes.push_back(kernel::copyShape(s));
  return out;
}

void Interpreter::prepareMappedSources(const Entity& rep, bool asShapes) const {
  for (const Entity& item : entityListAttribute(rep, "Items")) {
    if (!item || !item.isA("IfcMappedItem"))
      continue;
    try {
      const Entity source = entityAttribute(item, "MappingSource");
      const Entity inner = source ? entityAttribute(source, "MappedRepresentation") : Entity();
      if (!inner)
        continue;
      // Without the shape cache a cut builds its shapes afresh, so there is nothing to prepare.
      if (!asShapes)
        (void)mappedRepresentationMesh(inner);
      else if (cacheShapes_)
        (void)cachedShapes(inner);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      // The task that needs this source meets the same failure and reports it.
    } catch (const Standard_Failure&) {
    }
  }
}

Mesh Interpreter::mappedItemMesh(const Entity& item, std::vector<ItemFailure>& failures) const {
  const Entity source = requireEntity(item, "MappingSource");
  const Entity rep = requireEntity(source, "MappedRepresentation");
  const std::shared_ptr<const MeshResult> cached = mappedRepresentationMesh(rep);
  failures.insert(failures.end(), cached->failures.begin(), cached->failures.end());
  Mesh m = cached->mesh;
  const Matrix4 t = mappedItemTransform(item);
  if (!t.isIdentity(0.0))
    kernel::transformMesh(m, t);
  return m;
}

TopoDS_Shape Interpreter::mappedItemShape(const Entity& item, std::vector<ItemFailure>& failures,
                                         FaceOrigins* origins) const {
  const Entity source = requireEntity(item, "MappingSource");
  const Entity rep = requireEntity(source, "MappedRepresentation");
  ShapeResult inner;
  if (cacheShapes_) {
    inner = representationShapes(rep);
  } else {
    if (NestingPath::current().contains(rep))
      throw Error(rep.label() + ": mapped representation maps itself");
    const OnNestingPath onMappedPath(rep);
    inner = shapeItems(entityListAttribute(rep, "Items"));
  }
  failures.insert(failures.end(), inner.failures.begin(), inner.failures.end());
  if (origins)
    origins->insert(inner.origins.begin(), inner.origins.end());
  if (inner.shapes.empty())
    return TopoDS_Shape();
  return kernel::transformShape(compoundOf(inner.shapes), mappedItemTransform(item));
}

} // namespace ifclib::geom::detail
