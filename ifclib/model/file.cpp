/*
 * Turns a file path or a memory buffer into a model that can be queried by id, position and type.
 * Opening gets hold of the bytes, by mapping them on Linux where that works and by reading them
 * otherwise. load then runs header, schema choice, data parsing, instance table, references,
 * inverse index and type lists in that order, as later stages use what earlier ones left in the
 * model. A stage that fails records a status and an error in the File, and model_ is set only
 * after the last stage, so queries on a file that failed to open find no model.
 */
#include "ifclib/model/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/numtext.h"
#include "ifclib/error.h"
#include "ifclib/model/internal/model_data.h"
#include "ifclib/model/internal/model_index.h"
#include "ifclib/model/warnings.h"
#include "ifclib/schema/schema.h"
#include "platform/guarded_mapping.h"
#include "platform/memory_pages.h"

namespace ifclib {

namespace {

// Numbers entity keywords during parsing. A schema entity gets its index in the schema, an unknown
// keyword the next number after those, so one number space covers both and a comparison with the
// entity count tells them apart.
class Resolver final : public step::ITypeResolver {
public:
  explicit Resolver(const schema::Schema& schema)
      : schema_(schema), entityTypes_(static_cast<std::uint32_t>(schema.entities().size())) {}

  std::uint32_t resolveType(std::string_view keyword) override {
    // The schema is only read, so known keywords need no lock; the mutex guards the two containers
    // for unknown ones, which parsing threads may extend at the same time.
    if (const schema::EntityDef* e = schema_.entity(keyword)) return e->index;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = unknown_.find(std::string(keyword));
    if (it != unknown_.end()) return it->second;
    // Taken before the name is appended, so a name's place in names_ equals its type minus
    // entityTypes_. With 800 schema entities the first unknown keyword becomes 800 and the second
    // 801. Lookup and insertion share one lock, or two threads could number the same keyword
    // twice.
    const std::uint32_t type = entityTypes_ + static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(keyword);
    unknown_.emplace(std::string(keyword), type);
    return type;
  }
  // Moves the names out without locking, so it must wait until parsing has ended; numbers given
  // out afterwards would no longer match the list.
  std::vector<std::string> takeNames() { return std::move(names_); }

private:
  const schema::Schema& schema_;
  const std::uint32_t entityTypes_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::uint32_t> unknown_;
  std::vector<std::string> names_;
};

// Changes ASCII letters only and does not depend on the locale.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

} // namespace

void File::TextDeleter::operator()(char* p) const noexcept {
  // With a mapping, p points into it and deleting the mapping releases the bytes. Otherwise p came
  // from allocateLarge, and size has to be the size allocated there, not the number of bytes read.
  if (mapping) {
    delete mapping;
    return;
  }
  platform::freeLarge(p, size);
}

File::File() = default;
File::~File() = default;

std::size_t File::size() const noexcept { return model_ ? model_->ids.size() : 0; }
std::size_t File::missingReferenceCount() const noexcept { return model_ ? model_->missingReferences : 0; }
std::size_t File::untypedCount() const noexcept { return model_ ? model_->untyped : 0; }

Entity File::at(std::size_t index) const {
  if (index >= size())
    throw Error("instance position " + base::formatInt(static_cast<std::int64_t>(index)) + " out of range (" +
                base::formatInt(static_cast<std::int64_t>(size())) + " instances)");
  return Entity(model_.get(), static_cast<std::uint32_t>(index));
}

Entity File::find(std::int64_t id) const noexcept {
  // The range is checked before the cast to 32 bits; otherwise 4294967297 would wrap to 1 and find
  // instance #1.
  if (!model_ || id <= 0 || id > 0x7FFFFFFF) return {};
  const std::uint32_t index = model_->idIndex.find(static_cast<std::uint32_t>(id));
  if (index == detail::kNoIndex) return {};
  return Entity(model_.get(), index);
}

Entity File::byId(std::int64_t id) const {
  Entity e = find(id);
  if (!e) throw Error("#" + base::formatInt(id) + " names no instance of " + path_);
  return e;
}

std::vector<Entity> File::instancesOfType(std::string_view entityName, bool includeSubtypes) const {
  if (!model_ || !schema_) throw Error("instances of " + std::string(entityName) + ": " + path_ + " is not open");
  const schema::EntityDef* def = schema_->entity(entityName);
  if (!def) throw Error("unknown entity name '" + std::string(entityName) + "' in " + std::string(schema_->name()));
  return instancesOfType(*def, includeSubtypes);
}

// Unlike instancesOfType by name, gives an empty list both for a file that is not open and for a
// name the schema lacks.
std::vector<Entity> File::findInstancesOfType(std::string_view entityName, bool includeSubtypes) const {
  if (!model_ || !schema_) return {};
  const schema::EntityDef* def = schema_->entity(entityName);
  if (!def) return {};
  return instancesOfType(*def, includeSubtypes);
}

std::vector<Entity> File::instancesOfType(const schema::EntityDef& entity, bool includeSubtypes) const {
  std::vector<Entity> out;
  if (!model_) return out;
  const detail::ModelData& m = *model_;
  // Type numbers whose instances are wanted. Row r owns typeMembers from typeStart[r] up to, but
  // not including, typeStart[r + 1].
  std::vector<std::uint32_t> rows;
  if (includeSubtypes) {
    for (const schema::EntityDef& e : m.schema->entities())
      if (e.isA(entity)) rows.push_back(e.index);
  } else if (entity.index < m.entityTypes && &m.schema->entities()[entity.index] == &entity) {
    // The address is compared as well as the index: a definition from another schema can have the
    // same index and would select an unrelated type here.
    rows.push_back(entity.index);
  }
  std::size_t total = 0, nonEmpty = 0;
  for (std::uint32_t r : rows) {
    const std::size_t n = m.typeStart[r + 1] - m.typeStart[r];
    total += n;
    // Counts the types that have instances, which decides below whether sorting is needed.
    nonEmpty += n != 0;
  }
  out.reserve(total);
  for (std::uint32_t r : rows)
    for (std::uint32_t i = m.typeStart[r]; i < m.typeStart[r + 1]; ++i) out.push_back(Entity(&m, m.typeMembers[i]));
  // One type's members are taken as already ascending, but slices of several types are merely
  // appended: {2, 9} and {4} arrive as 2, 9, 4 and must become 2, 4, 9.
  if (nonEmpty > 1)
    std::sort(out.begin(), out.end(), [](const Entity& a, const Entity& b) { return a.index_ < b.index_; });
  return out;
}

namespace {

std::string systemReason(int error) { return std::error_code(error, std::generic_category()).message(); }

#if defined(__linux__)
// Opens `path` for reading without ever blocking: checked before the open (a device is never
// opened), opened non-blocking and checked again on the open file (a FIFO put in the file's
// place after the first check would block a plain open, a device would never end). Returns the
// descriptor of a regular, non-empty file with its size, or -1 with the reason.
int openRegular(const std::string& path, std::size_t& size, std::string& reason) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    reason = "cannot open " + path + ": " + systemReason(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = "not a readable file: " + path;
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = "cannot open " + path + ": " + systemReason(errno);
    return -1;
  }
  // Fills st anew from the descriptor, so the size returned below belongs to the file actually
  // opened and not to whatever the path named earlier.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    reason = "not a readable file: " + path;
    return -1;
  }
  if (st.st_size == 0) {
    ::close(fd);
    reason = "empty file: " + path;
    return -1;
  }
  size = static_cast<std::size_t>(st.st_size);
  return fd;
}

// The first bytes of the open file, up to `limit`; fewer only when the file is shorter or a read
// fails.
std::string readHead(int fd, std::size_t limit) {
  std::string head(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    // pread may return fewer bytes than asked for, hence the loop, and it leaves the descriptor's
    // offset alone, so later users of fd still start at the beginning.
    const ssize_t n = ::pread(fd, head.data() + filled, limit - filled, static_cast<off_t>(filled));
    // A signal interrupted the call before it read anything; that is neither an error nor the end
    // of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  head.resize(filled);
  return head;
}
#endif

} // namespace

std::string unreadableFileReason(const std::filesystem::path& path) {
#if defined(__linux__)
  // Goes through the same checks as File::open, so both report the same reason. The descriptor is
  // not kept, and an empty reason means the file could be opened.
  std::size_t size = 0;
  std::string reason;
  const int fd = openRegular(path.string(), size, reason);
  if (fd >= 0) ::close(fd);
  return reason;
#else
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return "not a readable file: " + path.string();
  if (std::filesystem::file_size(path, ec) == 0 && !ec) return "empty file: " + path.string();
  return {};
#endif
}

std::string describeOpenError(const File& file) {
  const step::SyntaxError& error = file.error();
  switch (file.status()) {
  case OpenStatus::Ok:
    return {};
  case OpenStatus::InvalidHeader:
  case OpenStatus::InvalidSyntax:
    // Syntax and header errors have a position, so they read like "a.ifc:12: message (byte 340)".
    // The remaining statuses concern the file as a whole and give the message alone.
    return file.path() + ":" + base::formatInt(static_cast<std::int64_t>(error.line)) + ": " + error.message +
           " (byte " + base::formatInt(static_cast<std::int64_t>(error.offset)) + ")";
  case OpenStatus::ReadError:
  case OpenStatus::UnsupportedSchema:
    break;
  }
  return error.message;
}

std::unique_ptr<File> File::open(const std::filesystem::path& path, const OpenOptions& options) {
  std::unique_ptr<File> file(new File());
  file->path_ = path.string();
  // Moves the File out of the local pointer, so its result must be returned at once and file not
  // used again.
  auto readError = [&](std::string message) {
    file->status_ = OpenStatus::ReadError;
    file->error_.message = std::move(message);
    return std::move(file);
  };
#if defined(__linux__)
  // Mapping the file saves copying it and, more than that, touching as much fresh memory (the
  // page cache already holds it). Prefaulted, read-only, given back as it is parsed.
  {
    std::size_t size = 0;
    std::string reason;
    const int fd = openRegular(file->path_, size, reason);
    if (fd < 0) return readError(std::move(reason));
    // Anything but an exchange structure is told by its first bytes: judged before the rest is
    // mapped, a huge file of something else costs one block, not its size in memory and time.
    if (size > kHeadBytes) {
      const std::string head = readHead(fd, kHeadBytes);
      // Judged only on a complete head; after a short read the file takes the normal way. A
      // refusal leaves its error in error_.
      if (head.size() == kHeadBytes && step::refusesHeaderStart(head, file->error_)) {
        ::close(fd);
        // The header is still read as far as the head allows, so that fields found there are
        // available. Its own error goes to a throwaway object, as error_ already holds the reason
        // for the refusal.
        std::size_t dataStart = 0;
        step::SyntaxError ignored;
        (void)step::readHeader(head, file->header_, dataStart, ignored);
        file->status_ = OpenStatus::InvalidHeader;
        return file;
      }
    }
    // Guarded: another program may shorten the file while it is parsed (GuardedMapping).
    if (std::unique_ptr<platform::GuardedMapping> mapping = platform::GuardedMapping::map(fd, size)) {
      // The view is taken before release() empties the pointer. From then on the deleter owns the
      // mapping, and the const_cast only satisfies the buffer's pointer type: the text is not
      // written to.
      const std::string_view text = mapping->text();
      TextBuffer owned(const_cast<char*>(text.data()), TextDeleter{size, mapping.release()});
      if (options.beforeParse) options.beforeParse();
      file->load(text, std::move(owned), options.threads);
      return file;
    }
    ::close(fd);
  }
#else
  if (std::string reason = unreadableFileReason(path); !reason.empty()) return readError(std::move(reason));
#endif
  // Reached on other platforms, and on Linux when the file could not be mapped.
  std::FILE* f = std::fopen(file->path_.c_str(), "rb");
  if (!f) return readError("cannot open " + file->path_ + ": " + systemReason(errno));
  std::error_code ec;
  const std::uintmax_t expected = std::filesystem::file_size(path, ec);
  // Not zero-filled first: the read writes every byte that is used.
  TextBuffer bytes;
  std::size_t size = 0;
  if (!ec && expected > 0) {
    bytes = TextBuffer(static_cast<char*>(platform::allocateLarge(static_cast<std::size_t>(expected))),
                       TextDeleter{static_cast<std::size_t>(expected), nullptr});
    size = std::fread(bytes.get(), 1, static_cast<std::size_t>(expected), f);
  }
  // Saved before fclose, which may set errno itself and hide the reason the read failed.
  const int readErrno = errno;
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return readError("cannot read " + file->path_ + ": " + systemReason(readErrno));
  if (size == 0) return readError("empty file: " + file->path_);
  // Fewer bytes than the size asked for beforehand: the file shrank in between, and a truncated
  // text must not be parsed as if it were complete.
  if (size != expected) return readError("file changed while it was read: " + file->path_);
  const std::string_view text(bytes.get(), size);
  if (options.beforeParse) options.beforeParse();
  file->load(text, std::move(bytes), options.threads);
  return file;
}

std::unique_ptr<File> File::openBuffer(std::string_view bytes, const OpenOptions& options, std::string_view name) {
  std::unique_ptr<File> file(new File());
  file->path_ = std::string(name);
  if (bytes.empty()) {
    file->status_ = OpenStatus::ReadError;
    file->error_.message = "empty file: " + file->path_;
    return file;
  }
  // No owned buffer is passed: the bytes remain the caller's and must stay valid until load
  // returns. The name serves only in messages.
  file->load(bytes, nullptr, options.threads);
  return file;
}

void File::load(std::string_view text, TextBuffer owned, unsigned threads) {
  // hardware_concurrency() may return 0 when the number is not known, so at least one thread is
  // forced.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // The bytes of a file that changed while it was read are not the file's, whatever they parse
  // to (a shortened mapping reads as zeros past the new end): the file is not read. Asked
  // wherever the text has been read for the last time.
  const platform::GuardedMapping* const mapping = owned ? owned.get_deleter().mapping : nullptr;
  // Replaces whatever status and error the parse produced, since they describe bytes that were
  // never the file's. The failing paths ignore the result because they return either way.
  const auto changedWhileRead = [&] {
    if (!mapping || !mapping->changed()) return false;
    status_ = OpenStatus::ReadError;
    error_ = step::SyntaxError{};
    error_.message = "file changed while it was read: " + path_;
    schema_ = nullptr;
    return true;
  };
  std::size_t dataStart = 0;
  if (!step::readHeader(text, header_, dataStart, error_)) {
    status_ = OpenStatus::InvalidHeader;
    (void)changedWhileRead();
    return;
  }
  // Relies on a header that was read successfully having at least one schema identifier; only the
  // first one chooses the schema.
  const std::string& identifier = header_.fileSchema.identifiers.front();
  schema_ = schema::schemaByIdentifier(identifier);
  if (!schema_) {
    status_ = OpenStatus::UnsupportedSchema;
    error_.message = "unsupported IFC schema '" + identifier + "'";
    (void)changedWhileRead();
    return;
  }
  auto model = std::make_unique<detail::ModelData>();
  detail::ModelData& m = *model;
  m.schema = schema_;
  // The border between schema types and unknown names. It must equal the Resolver's own count, or
  // untyped records would be matched with the wrong names.
  m.entityTypes = static_cast<std::uint32_t>(schema_->entities().size());
  Resolver resolver(*schema_);
  step::DataReadOptions readOptions;
  readOptions.threads = threads;
  // Parsed text is given back early only for a mapping; a caller's buffer is not ours to release.
  readOptions.releaseParsedText = mapping != nullptr;
  if (!step::readData(text, dataStart, readOptions, resolver, m.runs, error_)) {
    status_ = OpenStatus::InvalidSyntax;
    (void)changedWhileRead();
    return;
  }
  // Follows readData, when no parsing thread can add a name any more.
  m.untypedNames = resolver.takeNames();

  // Building the instance table may produce the id index along the way; the flag tells whether it
  // still has to be built from the ids below.
  bool idIndexBuilt = false;
  if (!detail::buildInstanceTable(m, text, threads, &idIndexBuilt, error_)) {
    status_ = OpenStatus::InvalidSyntax;
    (void)changedWhileRead();
    return;
  }
  // The last check has to come before owned.reset(), which deletes the mapping that the lambda
  // looks at.
  if (changedWhileRead()) return;
  // The text is not needed any more: strings were decoded into the arenas.
  owned.reset();
  // Cleared so that nothing below can read through a view of released bytes.
  text = {};
  if (!idIndexBuilt) m.idIndex.build(m.ids, threads);
  detail::ResolvedReferences references = detail::resolveReferences(m, threads);
  if (!detail::buildInverseIndex(m, references, threads, error_)) {
    // No check for a changed file here: the text is no longer in use and its mapping is gone.
    status_ = OpenStatus::InvalidSyntax;
    return;
  }
  // Fills typeStart, which the warnings below use to count untyped instances.
  detail::buildTypeLists(m, threads);

  // One warning per kind of problem.
  const detail::ReferenceProblems& problems = references.problems;
  m.missingReferences = problems.missing;
  // Moving the pointer does not move the model, so m stays valid for the warnings. From here on
  // the File counts as loaded.
  model_ = std::move(model);

  // Sorted by name, so the order of the warnings does not depend on which thread met an unknown
  // keyword first.
  std::map<std::string, std::uint32_t> untypedByName;
  // Unknown name k has row entityTypes + k, and the difference of two neighbouring starts is its
  // number of instances: starts 40 and 43 mean 3.
  for (std::size_t k = 0; k < m.untypedNames.size(); ++k)
    untypedByName[m.untypedNames[k]] = m.typeStart[m.entityTypes + k + 1] - m.typeStart[m.entityTypes + k];
  for (const auto& [name, count] : untypedByName) {
    warn(path_ + ": entity " + name + " is not in the " + std::string(schema_->name()) + " schema; its " +
         base::formatInt(count) + (count == 1 ? " instance is" : " instances are") + " kept as untyped records");
  }
  // Covers schema entities only: an untyped record has no declared attribute count to differ from.
  for (std::uint32_t t = 0; t < m.entityTypes; ++t) {
    const std::uint32_t mismatch = problems.countMismatch[t];
    if (!mismatch) continue;
    const schema::EntityDef& def = schema_->entities()[t];
    warn(path_ + ": " + base::formatInt(mismatch) + " " + upper(def.name) +
         (mismatch == 1 ? " instance does" : " instances do") + " not have the " +
         base::formatInt(static_cast<std::int64_t>(def.attributeCount())) + " attributes of " + std::string(def.name) +
         " (missing ones read as unset, extra ones are ignored)");
  }
  // Missing references share one warning with their total and the first example, so a file with
  // thousands of them does not produce thousands of messages.
  if (problems.missing) {
    warn(path_ + ": " + base::formatInt(static_cast<std::int64_t>(problems.missing)) +
         (problems.missing == 1 ? " reference names" : " references name") + " no instance and read as unset (first: #" +
         base::formatInt(problems.firstMissingId) + " in " + Entity(&m, problems.firstMissingSource).label() + ")");
  }
}

} // namespace ifclib
