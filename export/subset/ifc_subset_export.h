#pragma once
// The chosen products of an IFC file, with what they need to stand on their own (the keep set,
// ifc_subset_keep_set.h), written to a new IFC file of the source's schema: every entity under
// its source express id with its source attribute values, the source's FILE_DESCRIPTION, and
// the entity lists of the filtered relationships reduced to kept members.
//
// The written file never names an id it does not hold: a reference that would still dangle
// after the keep set's pruning fails the export. The output is stored through a temporary file
// (platform/replace_file.h), so on any failure an existing output stays as it was; the export
// removes no path it did not create, and refuses to write over its own source.
//
// Failures are logged as "[ifc] " lines (base/ifc_log.h) and reported as ok false; the caller
// only learns that the export failed, and why only when the output's folder takes no new file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/subset/ifc_subset_keep_set.h"

namespace ifclib {
class Entity;
class File;
class Value;
namespace edit {
class Document;
class Instance;
class Value;
} // namespace edit
} // namespace ifclib

namespace exports {

enum class IfcExportPhase : std::int32_t {
  ReadingSource = 0,  // (0, 0) before the source is opened, (1, 1) once it opened well
  BuildingSubset = 1, // (0, 0) before the ids are checked, then (copied, total) while copying
  WritingFile = 2,    // (0, 0) before the output is stored
  Done = 3,           // (1, 1) after the output was stored
  Failed = 4,         // (0, 0) after a failure was logged
};

// Called synchronously on the thread that runs the export; may be empty.
using IfcExportProgressCallback = std::function<void(IfcExportPhase phase, std::int32_t done, std::int32_t total)>;

struct SubsetExportResult {
  bool ok = false;               // true only when the output was stored
  std::uint64_t elementCount = 0; // products written (countSubsetProducts); 0 on failure
  // Empty but for a store that failed because the output's folder takes no new file:
  // "Folder is not writable: <folder>" (platform/replace_file.h), meant for the user.
  std::string message;
};

// The whole export, on the caller's thread. Fails, with one "[ifc] exportIfcSubset: ..." line
// (a second line may give the file system's reason), for: an empty id list (no progress at
// all), an output that is the source file, a source that does not open well, an id that names
// no instance, an empty keep set, an entity that cannot be copied, a reference left dangling,
// and a failed store. Other errors of the IFC library (while the keep set is computed or the
// entities are copied) reach the caller, and so does memory that runs out, as a
// base::MemoryExhausted naming the stage ("reading the source", "building the subset", "writing
// the file").
[[nodiscard]] SubsetExportResult exportIfcSubset(const std::string& source, const std::string& output,
                                                 const std::vector<std::int32_t>& ids,
                                                 IfcExportProgressCallback progress);

// Copies every kept entity in ascending id, reporting (BuildingSubset, copied, total) every 100
// entities and at the end. Stops at the first entity that cannot be made, logging
// "Failed to copy entity #<id>: <reason>", and returns false; true when all were copied.
[[nodiscard]] bool copySubsetEntities(const ifclib::File& source, ifclib::edit::Document& target,
                                      const SubsetKeepSet& keep, const IfcExportProgressCallback& progress);

// Makes, adds under `id` and fills the copy of `entity`; null when no entity could be made (an
// untyped record, a declaration of another schema, an id in use), with the reason in `*reason`
// when `reason` is not null. An attribute whose value does not fit the schema is left unset and
// logged; the copy goes on.
ifclib::edit::Instance* copySubsetEntity(ifclib::edit::Document& target, std::int32_t id, const ifclib::Entity& entity,
                                         const SubsetKeepSet& keep, std::string* reason = nullptr);

// What attribute `index` of `instance` receives for the source value: nothing for a derived
// value, unset for null, the kept members only for a list of references of a filtered
// relationship (`filtered`), the same value otherwise (an empty list stays an empty list).
// Throws ifclib::Error when the value does not fit the attribute.
void copyAttributeValue(ifclib::edit::Instance& instance, std::size_t index, const ifclib::Value& value,
                        bool filtered, const SubsetKeepSet& keep);

// The members of a list of references that are kept, in order; null members and members of
// other kinds are dropped. A list that is empty, or not a list, is copied as it is.
[[nodiscard]] ifclib::edit::Value filterKeptEntityList(const ifclib::Value& list, const SubsetKeepSet& keep);

// The first reference of the document (by ascending id, then attribute order) that names an id
// the document does not hold: (referring id, referenced id).
[[nodiscard]] std::optional<std::pair<std::int64_t, std::int64_t>>
findDanglingReference(const ifclib::edit::Document& document);

// The kept entities whose declaration is IfcProduct or a subtype and not a spatial structure:
// the products the export reports having written. A grid counts only when it was selected: one
// kept for the axes of a grid placement is not a product the user chose.
[[nodiscard]] std::uint64_t countSubsetProducts(const ifclib::File& source, const SubsetKeepSet& keep,
                                                const std::vector<std::int32_t>& selected);

// Whether two paths name the same file: equal once made canonical (links resolved, missing
// trailing parts kept as written), or the same file on disk (hard links).
[[nodiscard]] bool namesSameFile(const std::string& a, const std::string& b);

} // namespace exports
