#pragma once
// A product's property sets, quantity sets and type object as the properties panel and the
// property filter show them: every value turned into its display text once, at load time (the
// texts of ifclib/model/property_text.h).

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ifc/reading/ifc_file_access.h"
#include "records/property_set.h"

namespace ifc {

// The five property fields of one loaded product. Each set list holds every name once, sorted by
// name in ascending byte order.
struct ProductPropertyResult {
  std::vector<records::PropertySet> propertySets;
  std::vector<records::PropertySet> quantitySets;
  std::string typeName; // the type object's Name, else its class name; empty without a type object
  std::vector<records::PropertySet> typePropertySets;
  std::vector<records::PropertySet> typeQuantitySets;
};

// For every object named in the RelatedObjects of an IfcRelDefinesByType with a readable
// RelatingType, that type object; the first relationship in instance order wins. Replaces a walk
// over all relationships per product (every product of an IFC2X3 file takes that walk) with one
// walk per load, with the same answers. Read-only once built; shared by all threads.
struct TypeObjectIndex {
  std::unordered_map<std::int32_t, ifclib::Entity> typeByObjectId;
};

[[nodiscard]] TypeObjectIndex buildTypeObjectIndex(const IfcFileHandle& handle);

struct TypeObjectResult {
  ifclib::Entity product;    // null when the id names no instance
  ifclib::Entity typeObject; // null when there is none
  std::string typeName;      // empty without a type object
};

// The product's type object through its IsTypedBy inverse, else through the file's
// IfcRelDefinesByType relationships: from `typeIndex` when given, else by walking them all.
[[nodiscard]] TypeObjectResult findTypeObject(const IfcFileHandle& handle, std::int32_t expressId,
                                              const TypeObjectIndex* typeIndex = nullptr);

// What the property reading of one load shares between its products and threads: the type
// object index, where the property and quantity classes keep their attributes in the file's
// schema, and the sets that several products read. A property or quantity set related to several
// objects, and the sets of a type object with several occurrences, are read once: the first
// reader keeps a copy for the others, the last expected reader takes that copy over, so no
// set is held twice once every reader is through. Only the reading order is shared; every
// product gets exactly the texts a reading of its own would give.
//
// gatherProductProperties may use one context from several threads at once. Constructing,
// releaseSharedSets and destroying are for one thread while no gathering runs. The context
// must not outlive the handle.
class PropertyReadContext {
public:
  explicit PropertyReadContext(const IfcFileHandle& handle);
  ~PropertyReadContext();
  PropertyReadContext(const PropertyReadContext&) = delete;
  PropertyReadContext& operator=(const PropertyReadContext&) = delete;

  [[nodiscard]] const TypeObjectIndex& typeIndex() const noexcept;
  // Frees the copies still kept for readers that did not come (objects that are no listed
  // product, or none with geometry). Gathering after this reads those sets again.
  void releaseSharedSets();

private:
  friend void gatherProductProperties(const IfcFileHandle& handle, std::int32_t expressId,
                                      ProductPropertyResult& result, PropertyReadContext& context);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Fills `result` (expected empty) for the product; leaves it empty for an id that names no
// instance or a handle without a file. The product's sets and its type object's are each
// gathered in this order: the definitions of its IfcRelDefinesByProperties (IsDefinedBy), then
// its HasPropertySets; an IfcPropertySet goes to the property sets with its single, enumerated,
// bounded and list values that have a Name, an IfcElementQuantity to the quantity sets with its
// quantities that have a Name, anything else (and a set left without items) adds nothing. Each
// list is then de-duplicated by name (first wins) and sorted by name. Every container and text
// of the result is cut to its size.
// Never throws an error of the IFC library; writes no log. Safe from several threads at once
// (each with its own result). With the context (built for the same handle) the result is the
// one the type index alone gives.
void gatherProductProperties(const IfcFileHandle& handle, std::int32_t expressId, ProductPropertyResult& result,
                             const TypeObjectIndex* typeIndex = nullptr);
void gatherProductProperties(const IfcFileHandle& handle, std::int32_t expressId, ProductPropertyResult& result,
                             PropertyReadContext& context);

// True when a member of the aggregate is a reference to the instance with that id; false for a
// value that is not an aggregate.
[[nodiscard]] bool relatedObjectsContain(const ifclib::Value& objects, std::int32_t expressId);

// Keeps the first set of each name, sorted by name; the vector cut to its size.
void dedupAndSortPropertySets(std::vector<records::PropertySet>& sets);

} // namespace ifc
