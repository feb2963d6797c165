#pragma once
// An IFC file read into memory: its header, its instances by express id and by type, and the
// inverse index that answers Entity::inverse.
//
// Opening reads the whole file in one go, parses the instances on several threads into a
// compact arena, resolves references to instance positions and builds the per-type lists and
// the inverse index, all before open() returns. From then on the model is immutable: any number
// of threads may read it at once without locks (nothing is computed lazily or cached).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ifclib/model/entity.h"
#include "ifclib/model/value.h"
#include "ifclib/step/header.h"

namespace platform {
class GuardedMapping;
}

namespace ifclib {
namespace schema {
class Schema;
}

enum class OpenStatus : int {
  Ok = 0,
  ReadError = 1,         // missing, unreadable or empty file
  InvalidHeader = 2,     // missing or malformed HEADER section
  UnsupportedSchema = 3, // FILE_SCHEMA names a schema the library has no tables for
  InvalidSyntax = 4,     // malformed DATA section, duplicate or zero ids, truncation
};

struct OpenOptions {
  // Threads for parsing and indexing; 0 = std::thread::hardware_concurrency().
  unsigned threads = 0;
  // Called on the opening thread once the file's bytes are in place and before any of them is
  // parsed: tests change the file there, as another program may at any moment of a parse.
  std::function<void()> beforeParse;
};

class File {
public:
  // A file larger than this is first judged by this many leading bytes: one that cannot begin an
  // exchange structure fails (status 2) without the rest being read.
  static constexpr std::size_t kHeadBytes = std::size_t{64} << 10;

  // Reads and parses the file. Never returns null and never throws for bad input (only
  // std::bad_alloc when memory runs out); check status(). A file that did not open holds no
  // instances, but keeps whatever header it read and the error. A file that another program
  // shortens or rewrites while it is read fails with status 1 ("file changed while it was read:
  // <path>"), never with the signal that reading a shortened mapping raises.
  [[nodiscard]] static std::unique_ptr<File> open(const std::filesystem::path& path, const OpenOptions& options = {});
  // The same for bytes in memory, read during the call only; `name` stands for the path in
  // warnings.
  [[nodiscard]] static std::unique_ptr<File> openBuffer(std::string_view bytes, const OpenOptions& options = {},
                                                        std::string_view name = "<buffer>");

  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  [[nodiscard]] OpenStatus status() const noexcept { return status_; }
  [[nodiscard]] bool good() const noexcept { return status_ == OpenStatus::Ok; }
  // Why the open failed: for statuses 2 and 4 the byte offset and line of the first error, for
  // every failure a message (for status 1 with the path: "not a readable file: <path>", "empty
  // file: <path>", "cannot open <path>: <system's reason>", "cannot read ...", "file changed
  // while it was read: <path>"). Empty when the file is good.
  [[nodiscard]] const step::SyntaxError& error() const noexcept { return error_; }
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

  // The header as read (complete when status is 0, 3 or 4; for status 2 what the header's
  // records gave before and after the first error, see step::readHeader).
  [[nodiscard]] const step::Header& header() const noexcept { return header_; }
  // The schema of FILE_SCHEMA's first identifier; null unless the status is 0 or 4.
  [[nodiscard]] const schema::Schema* schema() const noexcept { return schema_; }

  // Instances, ordered by ascending express id.
  [[nodiscard]] std::size_t size() const noexcept;
  [[nodiscard]] Entity at(std::size_t index) const; // throws Error when index >= size()

  // The instance with that express id; byId throws Error when there is none, find gives a null
  // handle.
  [[nodiscard]] Entity byId(std::int64_t id) const;
  [[nodiscard]] Entity find(std::int64_t id) const noexcept;

  // The instances of an entity type (case-insensitive name), with those of its subtypes unless
  // told otherwise, in ascending express id. Throws Error when the schema has no entity of that
  // name (or the file did not open).
  [[nodiscard]] std::vector<Entity> instancesOfType(std::string_view entityName, bool includeSubtypes = true) const;
  [[nodiscard]] std::vector<Entity> instancesOfType(const schema::EntityDef& entity, bool includeSubtypes = true) const;
  // The same for a name the file's schema may lack (IfcRelDefinesByTemplate is IFC4 only, a
  // vendor name is in none): no instances where instancesOfType(name) would throw. Throws only
  // std::bad_alloc.
  [[nodiscard]] std::vector<Entity> findInstancesOfType(std::string_view entityName, bool includeSubtypes = true) const;

  // What opening read as unset or kept untyped (also sent to the warning stream).
  [[nodiscard]] std::size_t missingReferenceCount() const noexcept;
  [[nodiscard]] std::size_t untypedCount() const noexcept;

private:
  File();
  // Parses `text`; `owned` (may be null) holds its bytes and is released once they are parsed.
  struct TextDeleter {
    std::size_t size = 0;
    platform::GuardedMapping* mapping = nullptr; // owned; null: the bytes are allocateLarge's
    void operator()(char* p) const noexcept;
  };
  using TextBuffer = std::unique_ptr<char[], TextDeleter>;
  void load(std::string_view text, TextBuffer owned, unsigned threads);

  OpenStatus status_ = OpenStatus::Ok;
  step::SyntaxError error_;
  std::string path_;
  step::Header header_;
  const schema::Schema* schema_ = nullptr;
  std::unique_ptr<detail::ModelData> model_;
};

// Why File::open would refuse `path` before reading any of it, in the words of its error message
// for status 1; empty for a regular, non-empty file that opens for reading. Never blocks (a FIFO
// is refused without being opened for reading) and never throws but std::bad_alloc.
[[nodiscard]] std::string unreadableFileReason(const std::filesystem::path& path);

// One line on why `file` did not open: the error message, and for statuses 2 and 4 where it
// stands, "<path>:<line>: <message> (byte <offset>)". Empty when the file is good.
[[nodiscard]] std::string describeOpenError(const File& file);

} // namespace ifclib
