#include "export/subset/ifc_subset_export.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>

#include "base/ifc_log.h"
#include "base/memory_exhausted.h"
#include "ifclib/edit/copy.h"
#include "ifclib/edit/document.h"
#include "ifclib/edit/step_writer.h"
#include "ifclib/edit/owned_value.h"
#include "ifclib/error.h"
#include "ifclib/model/entity.h"
#include "ifclib/model/file.h"
#include "ifclib/model/value.h"
#include "ifclib/schema/schema.h"
#include "platform/replace_file.h"

namespace exports {
namespace {

void report(const IfcExportProgressCallback& progress, IfcExportPhase phase, std::int32_t done, std::int32_t total) {
  if (progress) progress(phase, done, total);
}

SubsetExportResult failed(const IfcExportProgressCallback& progress) {
  report(progress, IfcExportPhase::Failed, 0, 0);
  return {};
}

// A flat aggregate whose members are references (or unset members, read from references to
// missing ids): the kind of list a filtered relationship filters.
bool isReferenceList(const ifclib::Value& value) {
  if (!value.isList()) return false;
  bool anyReference = false;
  for (const ifclib::Value member : value.asList()) {
    if (member.isEntity()) anyReference = true;
    else if (!member.isNull()) return false;
  }
  return anyReference;
}

// Every reference inside an owned value, lists and typed values included.
template <typename Visit>
bool anyReference(const ifclib::edit::Value& value, const Visit& visit) {
  switch (value.kind()) {
  case ifclib::ValueKind::Entity:
    return visit(value.refId());
  case ifclib::ValueKind::List:
    for (const ifclib::edit::Value& member : value.members())
      if (anyReference(member, visit)) return true;
    return false;
  case ifclib::ValueKind::Typed:
    return anyReference(value.wrapped(), visit);
  default:
    return false;
  }
}

std::filesystem::path canonicalOrAbsolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  if (!error) return canonical;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::filesystem::path(path).lexically_normal();
  return absolute.lexically_normal();
}

// The schema of the new file: the source's first FILE_SCHEMA identifier.
std::string schemaNameOf(const ifclib::File& file) {
  const std::vector<std::string>& identifiers = file.header().fileSchema.identifiers;
  return identifiers.empty() || identifiers.front().empty() ? std::string("IFC4") : identifiers.front();
}

bool startsWith(const std::string& text, std::string_view prefix) { return std::string_view(text).starts_with(prefix); }

} // namespace

bool namesSameFile(const std::string& a, const std::string& b) {
  if (canonicalOrAbsolute(a) == canonicalOrAbsolute(b)) return true;
  std::error_code error;
  const bool same = std::filesystem::equivalent(a, b, error);
  return same && !error;
}

ifclib::edit::Value filterKeptEntityList(const ifclib::Value& list, const SubsetKeepSet& keep) {
  if (!list.isList() || list.asList().empty()) return ifclib::edit::copyValue(list);
  std::vector<ifclib::edit::Value> members;
  for (const ifclib::Value member : list.asList())
    if (member.isEntity() && keep.contains(member.asEntity().id()))
      members.push_back(ifclib::edit::Value::ref(member.asEntity().id()));
  return ifclib::edit::Value::list(std::move(members));
}

void copyAttributeValue(ifclib::edit::Instance& instance, std::size_t index, const ifclib::Value& value, bool filtered,
                        const SubsetKeepSet& keep) {
  switch (value.kind()) {
  case ifclib::ValueKind::Derived:
    return;
  case ifclib::ValueKind::Null:
    instance.unset(index);
    return;
  default:
    break;
  }
  if (filtered && isReferenceList(value)) {
    instance.set(index, filterKeptEntityList(value, keep));
    return;
  }
  instance.set(index, ifclib::edit::copyValue(value));
}

ifclib::edit::Instance* copySubsetEntity(ifclib::edit::Document& target, std::int32_t id, const ifclib::Entity& entity,
                                         const SubsetKeepSet& keep, std::string* reason) {
  const ifclib::schema::EntityDef* declaration = entity.declaration();
  if (!declaration) {
    if (reason)
      *reason = "entity " + std::string(entity.typeName()) + " is not in the " + std::string(target.schema().name()) +
                " schema";
    return nullptr;
  }
  ifclib::edit::Instance* instance = nullptr;
  try {
    instance = &target.add(ifclib::edit::Instance(*declaration), id);
  } catch (const ifclib::Error& error) {
    if (reason) *reason = error.what();
    return nullptr;
  }
  const bool filtered = isFilteredRelationshipType(entity.typeName());
  const std::size_t count = std::min(entity.attributeCount(), instance->attributeCount());
  for (std::size_t i = 0; i < count; ++i) {
    const ifclib::Value value = entity.get(i);
    // A new instance's slots are unset, or '*' where the schema derives them (which unsetting
    // would only refuse): a null value has nothing to add.
    if (value.isNull()) continue;
    try {
      copyAttributeValue(*instance, i, value, filtered, keep);
    } catch (const ifclib::Error& error) {
      // The value does not fit the schema (or cannot be written at all, like an infinite real):
      // the slot stays unset rather than failing the whole extract, and the log says so.
      base::logIfcWarning("exportIfcSubset: attribute not copied: " + std::string(error.what()));
    }
  }
  return instance;
}

bool copySubsetEntities(const ifclib::File& source, ifclib::edit::Document& target, const SubsetKeepSet& keep,
                        const IfcExportProgressCallback& progress) {
  const auto total = static_cast<std::int32_t>(keep.size());
  std::int32_t copied = 0;
  for (const std::int32_t id : keep) {
    const ifclib::Entity entity = source.find(id);
    std::string reason = "no such instance in the source";
    if (!entity || !copySubsetEntity(target, id, entity, keep, &reason)) {
      // A missing entity would leave every reference to it dangling: the extract stops here.
      base::logIfcWarning("Failed to copy entity #" + std::to_string(id) + ": " + reason);
      return false;
    }
    ++copied;
    if (copied % 100 == 0 || copied == total) report(progress, IfcExportPhase::BuildingSubset, copied, total);
  }
  return true;
}

std::optional<std::pair<std::int64_t, std::int64_t>> findDanglingReference(const ifclib::edit::Document& document) {
  for (const ifclib::edit::Instance* instance : document.instances()) {
    for (std::size_t i = 0; i < instance->attributeCount(); ++i) {
      std::int64_t missing = 0;
      const bool found = anyReference(instance->get(i), [&](std::int64_t id) {
        if (document.find(id)) return false;
        missing = id;
        return true;
      });
      if (found) return std::make_pair(instance->id(), missing);
    }
  }
  return std::nullopt;
}

std::uint64_t countSubsetProducts(const ifclib::File& source, const SubsetKeepSet& keep,
                                  const std::vector<std::int32_t>& selected) {
  std::uint64_t count = 0;
  for (const std::int32_t id : keep) {
    const ifclib::Entity entity = source.find(id);
    if (!entity || !entity.isA("IfcProduct")) continue;
    if (entity.isA("IfcGrid") && std::find(selected.begin(), selected.end(), id) == selected.end()) continue;
    // IFC4 gathers every spatial structure under IfcSpatialElement, IFC2X3 under
    // IfcSpatialStructureElement; the names catch files whose declarations say neither.
    if (isSpatialType(entity.typeName()) || entity.isA("IfcSpatialElement") || entity.isA("IfcSpatialStructureElement"))
      continue;
    ++count;
  }
  return count;
}

namespace {

// The export's stages; `stage` names the one under way, for memory that runs out in it.
SubsetExportResult exportStages(const std::string& source, const std::string& output,
                                const std::vector<std::int32_t>& ids, const IfcExportProgressCallback& progress,
                                const char*& stage) {
  if (ids.empty()) {
    base::logIfcWarning("exportIfcSubset: empty product list");
    return {};
  }
  report(progress, IfcExportPhase::ReadingSource, 0, 0);

  // Replacing the source with its own extract would lose the model.
  if (namesSameFile(source, output)) {
    base::logIfcWarning("exportIfcSubset: output is the source file: " + output);
    return failed(progress);
  }

  stage = "reading the source";
  const std::unique_ptr<ifclib::File> file = ifclib::File::open(source);
  if (!file->good()) {
    base::logIfcWarning("exportIfcSubset: source not good: " + source);
    return failed(progress);
  }
  report(progress, IfcExportPhase::ReadingSource, 1, 1);
  stage = "building the subset";
  report(progress, IfcExportPhase::BuildingSubset, 0, 0);

  for (const std::int32_t id : ids) {
    if (!file->find(id)) {
      base::logIfcWarning("exportIfcSubset: product #" + std::to_string(id) + " not found");
      return failed(progress);
    }
  }

  const SubsetKeepSet keep = computeSubsetKeepSet(*file, ids);
  if (keep.empty()) {
    base::logIfcWarning("exportIfcSubset: empty keep set");
    return failed(progress);
  }

  ifclib::edit::Document document(schemaNameOf(*file));
  try {
    document.fileDescription() = file->header().fileDescription;
  } catch (const std::exception&) {
    // The new file keeps the description the library gives it.
  }

  if (!copySubsetEntities(*file, document, keep, progress)) return failed(progress);

  if (const auto dangling = findDanglingReference(document)) {
    base::logIfcWarning("exportIfcSubset: #" + std::to_string(dangling->first) + " refers to #" +
                       std::to_string(dangling->second) + ", which is not part of the subset");
    return failed(progress);
  }
  const std::uint64_t count = countSubsetProducts(*file, keep, ids);

  stage = "writing the file";
  report(progress, IfcExportPhase::WritingFile, 0, 0);
  std::string text;
  try {
    text = ifclib::edit::stepText(document);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    base::logIfcWarning(std::string("exportIfcSubset: write exception: ") + error.what());
    return failed(progress);
  }
  std::string reason;
  if (!platform::writeFileViaTemporary(output, text, &reason)) {
    // The temporary file beside the output is where the output is first opened.
    const bool folderNotWritable = startsWith(reason, "Folder is not writable: ");
    const bool notOpened = folderNotWritable || startsWith(reason, "Cannot create temporary file") ||
                           startsWith(reason, "Not a regular file");
    base::logIfcWarning((notOpened ? "exportIfcSubset: cannot open output: " : "exportIfcSubset: write error: ") +
                       output);
    base::logIfcWarning("exportIfcSubset: " + reason);
    SubsetExportResult result = failed(progress);
    // The one failure the user can mend without reading the log: a writable output file in a
    // folder that takes no new file, where the store's temporary file must go.
    if (folderNotWritable) result.message = reason;
    return result;
  }

  report(progress, IfcExportPhase::Done, 1, 1);
  return {true, count, {}};
}

} // namespace

SubsetExportResult exportIfcSubset(const std::string& source, const std::string& output,
                                   const std::vector<std::int32_t>& ids, IfcExportProgressCallback progress) {
  const char* stage = "reading the source";
  try {
    return exportStages(source, output, ids, progress, stage);
  } catch (const base::MemoryExhausted&) {
    throw;
  } catch (const std::bad_alloc&) {
    // Memory that runs out fails the export as such, with the stage it ran out in.
    throw base::MemoryExhausted(stage);
  }
}

} // namespace exports
