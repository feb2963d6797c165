#include "ifclib/model/file.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <map>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
#include <unordered_map>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/joining_threads.h"
#include "base/numtext.h"
#include "ifclib/model/error.h"
#include "ifclib/model/internal/model_data.h"
#include "ifclib/model/warnings.h"
#include "ifclib/schema/schema.h"
#include "ifclib/step/encoding.h"
#include "ifclib/step/large_alloc.h"
#include "ifclib/step/lexer.h"

namespace ifclib {
namespace detail {

void IdIndex::build(const LargeVector<std::uint32_t>& sortedIds) {
  dense_.clear();
  keys_.clear();
  positions_.clear();
  if (sortedIds.empty()) return;
  const std::uint32_t maxId = sortedIds.back();
  if (maxId <= 2 * sortedIds.size() + 1024) {
    dense_.assign(static_cast<std::size_t>(maxId) + 1, kNoIndex);
    for (std::size_t i = 0; i < sortedIds.size(); ++i) dense_[sortedIds[i]] = static_cast<std::uint32_t>(i);
    return;
  }
  const std::size_t capacity = std::bit_ceil(sortedIds.size() * 2);
  mask_ = capacity - 1;
  keys_.assign(capacity, 0);
  positions_.assign(capacity, 0);
  for (std::size_t i = 0; i < sortedIds.size(); ++i) {
    std::size_t slot = hash(sortedIds[i]);
    while (keys_[slot] != 0) slot = (slot + 1) & mask_;
    keys_[slot] = sortedIds[i];
    positions_[slot] = static_cast<std::uint32_t>(i);
  }
}

} // namespace detail

namespace {

namespace enc = step::enc;
using step::Tag;

class Resolver final : public step::ITypeResolver {
public:
  explicit Resolver(const schema::Schema& schema)
      : schema_(schema), entityTypes_(static_cast<std::uint32_t>(schema.entities().size())) {}

  std::uint32_t resolveType(std::string_view keyword) override {
    if (const schema::EntityDef* e = schema_.entity(keyword)) return e->index;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = unknown_.find(std::string(keyword));
    if (it != unknown_.end()) return it->second;
    const std::uint32_t type = entityTypes_ + static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(keyword);
    unknown_.emplace(std::string(keyword), type);
    return type;
  }
  std::vector<std::string> takeNames() { return std::move(names_); }

private:
  const schema::Schema& schema_;
  const std::uint32_t entityTypes_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::uint32_t> unknown_;
  std::vector<std::string> names_;
};

// Whether parallelRanges will use more than one worker for n items (then shared counters need
// atomic updates). A thread costs about as much as indexing some ten thousand instances.
inline bool willRunConcurrently(unsigned threads, std::size_t n) {
  return std::min<std::size_t>(threads, n / 32768) > 1;
}

// Runs body(begin, end, worker) over [0, n) split into contiguous ranges, one per worker.
template <class Body>
void parallelRanges(unsigned threads, std::size_t n, Body body) {
  const std::size_t workers = willRunConcurrently(threads, n) ? std::min<std::size_t>(threads, n / 32768) : 1;
  if (workers <= 1) {
    body(std::size_t{0}, n, 0u);
    return;
  }
  base::JoiningThreads group;
  std::size_t started = 0;
  for (std::size_t w = 1; w < workers; ++w) {
    const std::size_t b = n * w / workers, e = n * (w + 1) / workers;
    if (!group.start([=, &body] { body(b, e, static_cast<unsigned>(w)); })) break;
    started = w;
  }
  // This thread takes the first range and any ranges no thread could be started for.
  body(0, n / workers, 0u);
  for (std::size_t w = started + 1; w < workers; ++w) body(n * w / workers, n * (w + 1) / workers, static_cast<unsigned>(w));
  group.joinAll();
}

struct RefWalk {
  std::vector<std::uint64_t> pairs; // (target << 32) | attribute
  std::size_t missing = 0;
  std::uint32_t firstMissingId = 0;
  std::uint32_t firstMissingSource = detail::kNoIndex;
};

// First pass over one value: ids -> positions, and the (target, attribute) pairs.
void resolveValue(std::uint8_t* p, std::uint32_t attr, std::uint32_t source, const detail::IdIndex& ids, RefWalk& walk) {
  switch (static_cast<Tag>(*p)) {
    case Tag::Ref: {
      const std::uint32_t id = enc::loadU32(p + 1);
      const std::uint32_t target = ids.find(id);
      if (target == detail::kNoIndex) {
        enc::storeU32(p + 1, step::kMissingRef);
        if (walk.missing++ == 0) {
          walk.firstMissingId = id;
          walk.firstMissingSource = source;
        }
      } else {
        enc::storeU32(p + 1, target);
        walk.pairs.push_back((static_cast<std::uint64_t>(target) << 32) | attr);
      }
      return;
    }
    case Tag::ListSmall:
    case Tag::ListLarge: {
      const enc::ListHeader h = enc::listHeader(p);
      for (std::uint8_t* q = const_cast<std::uint8_t*>(h.begin); q < h.end; q = const_cast<std::uint8_t*>(enc::skipValue(q)))
        resolveValue(q, attr, source, ids, walk);
      return;
    }
    case Tag::Typed: resolveValue(const_cast<std::uint8_t*>(enc::typedInner(p)), attr, source, ids, walk); return;
    default: return;
  }
}

// Second pass: the pairs again, from resolved references.
void collectValue(const std::uint8_t* p, std::uint32_t attr, std::vector<std::uint64_t>& pairs) {
  switch (static_cast<Tag>(*p)) {
    case Tag::Ref: {
      const std::uint32_t target = enc::loadU32(p + 1);
      if (target != step::kMissingRef) pairs.push_back((static_cast<std::uint64_t>(target) << 32) | attr);
      return;
    }
    case Tag::ListSmall:
    case Tag::ListLarge: {
      const enc::ListHeader h = enc::listHeader(p);
      for (const std::uint8_t* q = h.begin; q < h.end; q = enc::skipValue(q)) collectValue(q, attr, pairs);
      return;
    }
    case Tag::Typed: collectValue(enc::typedInner(p), attr, pairs); return;
    default: return;
  }
}

void sortUnique(std::vector<std::uint64_t>& v) {
  if (v.size() > 1) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  }
}

// Offset of the second record that defines `id` (for the duplicate-id diagnostic).
std::size_t secondDefinition(std::string_view text, std::uint32_t id) {
  const std::string needle = "#" + base::formatInt(id);
  std::size_t pos = 0;
  int seen = 0;
  while ((pos = text.find(needle, pos)) != std::string_view::npos) {
    std::size_t q = pos + needle.size();
    const bool boundary = q >= text.size() || !step::lex::isDigit(text[q]);
    while (q < text.size() && step::lex::isSpace(text[q])) ++q;
    if (boundary && q < text.size() && text[q] == '=' && ++seen == 2) return pos;
    pos += needle.size();
  }
  return text.size();
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

} // namespace

void File::TextDeleter::operator()(char* p) const noexcept {
#if defined(__linux__)
  if (mapped) {
    ::munmap(p, size);
    return;
  }
#endif
  step::freeLarge(p, size);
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
  std::vector<std::uint32_t> rows;
  if (includeSubtypes) {
    for (const schema::EntityDef& e : m.schema->entities())
      if (e.isA(entity)) rows.push_back(e.index);
  } else if (entity.index < m.entityTypes && &m.schema->entities()[entity.index] == &entity) {
    rows.push_back(entity.index);
  }
  std::size_t total = 0, nonEmpty = 0;
  for (std::uint32_t r : rows) {
    const std::size_t n = m.typeStart[r + 1] - m.typeStart[r];
    total += n;
    nonEmpty += n != 0;
  }
  out.reserve(total);
  for (std::uint32_t r : rows)
    for (std::uint32_t i = m.typeStart[r]; i < m.typeStart[r + 1]; ++i) out.push_back(Entity(&m, m.typeMembers[i]));
  if (nonEmpty > 1)
    std::sort(out.begin(), out.end(), [](const Entity& a, const Entity& b) { return a.index_ < b.index_; });
  return out;
}

std::unique_ptr<File> File::open(const std::filesystem::path& path, const OpenOptions& options) {
  std::unique_ptr<File> file(new File());
  file->path_ = path.string();
  auto readError = [&](std::string message) {
    file->status_ = OpenStatus::ReadError;
    file->error_.message = std::move(message);
    return std::move(file);
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return readError("not a readable file: " + file->path_);
#if defined(__linux__)
  // Mapping the file saves copying it and, more than that, touching as much fresh memory (the
  // page cache already holds it). Prefaulted, read-only, released once parsed.
  {
    // Without blocking, and checked again on the open file: a FIFO put in the file's place after
    // the check above would block the open, a device would never end.
    const int fd = ::open(file->path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return readError("cannot open " + file->path_);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return readError("not a readable file: " + file->path_);
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    if (size == 0) {
      ::close(fd);
      return readError("empty file: " + file->path_);
    }
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (p != MAP_FAILED) {
      (void)::madvise(p, size, MADV_SEQUENTIAL);
      const std::string_view text(static_cast<const char*>(p), size);
      file->load(text, TextBuffer(static_cast<char*>(p), TextDeleter{size, true}), options.threads);
      return file;
    }
  }
#endif
  std::FILE* f = std::fopen(file->path_.c_str(), "rb");
  if (!f) return readError("cannot open " + file->path_);
  const std::uintmax_t expected = std::filesystem::file_size(path, ec);
  // Not zero-filled first: the read writes every byte that is used.
  TextBuffer bytes;
  std::size_t size = 0;
  if (!ec && expected > 0) {
    bytes = TextBuffer(static_cast<char*>(step::allocateLarge(static_cast<std::size_t>(expected))),
                       TextDeleter{static_cast<std::size_t>(expected), false});
    size = std::fread(bytes.get(), 1, static_cast<std::size_t>(expected), f);
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return readError("cannot read " + file->path_);
  if (size == 0) return readError("empty file: " + file->path_);
  const std::string_view text(bytes.get(), size);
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
  file->load(bytes, nullptr, options.threads);
  return file;
}

void File::load(std::string_view text, TextBuffer owned, unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::size_t dataStart = 0;
  if (!step::readHeader(text, header_, dataStart, error_)) {
    status_ = OpenStatus::InvalidHeader;
    return;
  }
  const std::string& identifier = header_.fileSchema.identifiers.front();
  schema_ = schema::schemaByIdentifier(identifier);
  if (!schema_) {
    status_ = OpenStatus::UnsupportedSchema;
    error_.message = "unsupported IFC schema '" + identifier + "'";
    return;
  }
  auto model = std::make_unique<detail::ModelData>();
  detail::ModelData& m = *model;
  m.schema = schema_;
  m.entityTypes = static_cast<std::uint32_t>(schema_->entities().size());
  Resolver resolver(*schema_);
  step::DataReadOptions readOptions;
  readOptions.threads = threads;
  if (!step::readData(text, dataStart, readOptions, resolver, m.runs, error_)) {
    status_ = OpenStatus::InvalidSyntax;
    return;
  }
  m.untypedNames = resolver.takeNames();

  // Instance table in ascending express id.
  std::size_t n = 0;
  for (const step::DataRun& run : m.runs) n += run.records.size();
  if (n >= detail::kNoIndex) {
    status_ = OpenStatus::InvalidSyntax;
    error_.message = "too many instances";
    return;
  }
  m.ids.resize(n);
  m.types.resize(n);
  m.values.resize(n);
  {
    std::size_t i = 0;
    for (step::DataRun& run : m.runs) {
      for (const step::RecordRef& r : run.records) {
        m.ids[i] = r.id;
        m.types[i] = r.type;
        m.values[i] = run.values.data() + r.offset;
        ++i;
      }
      decltype(run.records)().swap(run.records);
    }
  }
  bool sorted = true;
  for (std::size_t i = 1; i < n && sorted; ++i) sorted = m.ids[i - 1] < m.ids[i];
  if (!sorted) {
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return m.ids[a] < m.ids[b]; });
    detail::LargeVector<std::uint32_t> ids(n), types(n);
    detail::LargeVector<const std::uint8_t*> values(n);
    for (std::size_t i = 0; i < n; ++i) {
      ids[i] = m.ids[order[i]];
      types[i] = m.types[order[i]];
      values[i] = m.values[order[i]];
    }
    m.ids.swap(ids);
    m.types.swap(types);
    m.values.swap(values);
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (m.ids[i - 1] == m.ids[i]) {
      status_ = OpenStatus::InvalidSyntax;
      error_.offset = secondDefinition(text, m.ids[i]);
      error_.line = step::lineAt(text, error_.offset);
      error_.message = "duplicate instance id #" + base::formatInt(m.ids[i]);
      return;
    }
  }
  // The text is not needed any more: strings were decoded into the arenas.
  owned.reset();
  text = {};
  m.idIndex.build(m.ids);

  const unsigned idxBits = n <= 1 ? 1u : static_cast<unsigned>(std::bit_width(n - 1));
  m.attrBits = 32 - idxBits;
  m.attrSaturated = m.attrBits >= 32 ? 0xFFFFFFFFu : (1u << m.attrBits) - 1u;

  const bool concurrent = willRunConcurrently(threads, n);
  // Pass 1: resolve references, count inverse entries per target, check attribute counts.
  m.inverseStart.assign(n + 1, 0);
  const std::size_t typeCount = m.entityTypes + m.untypedNames.size();
  struct WorkerStats {
    RefWalk walk;
    std::vector<std::uint32_t> countMismatch;
  };
  std::vector<WorkerStats> stats(std::max(1u, threads));
  parallelRanges(threads, n, [&](std::size_t b, std::size_t e, unsigned w) {
    WorkerStats& s = stats[w];
    s.countMismatch.assign(typeCount, 0);
    for (std::size_t i = b; i < e; ++i) {
      std::uint8_t* record = const_cast<std::uint8_t*>(m.values[i]);
      const enc::ListHeader h = enc::listHeader(record);
      if (const schema::EntityDef* decl = m.entityOf(static_cast<std::uint32_t>(i))) {
        if (h.count != decl->attributeCount()) ++s.countMismatch[m.types[i]];
      }
      s.walk.pairs.clear();
      std::uint32_t attr = 0;
      for (std::uint8_t* q = const_cast<std::uint8_t*>(h.begin); q < h.end; q = const_cast<std::uint8_t*>(enc::skipValue(q))) {
        resolveValue(q, std::min(attr, m.attrSaturated), static_cast<std::uint32_t>(i), m.idIndex, s.walk);
        ++attr;
      }
      sortUnique(s.walk.pairs);
      if (concurrent) {
        for (std::uint64_t pair : s.walk.pairs)
          std::atomic_ref<std::uint32_t>(m.inverseStart[pair >> 32]).fetch_add(1, std::memory_order_relaxed);
      } else {
        for (std::uint64_t pair : s.walk.pairs) ++m.inverseStart[pair >> 32];
      }
    }
  });
  // Counts -> row ends (inclusive prefix sum); filling takes each row's slots from its end down,
  // so afterwards every entry holds its row's start and the last one the total.
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < n; ++i) {
    running += m.inverseStart[i];
    if (running >= 0xFFFFFFFFull) break;
    m.inverseStart[i] = static_cast<std::uint32_t>(running);
  }
  if (running >= 0xFFFFFFFFull) {
    status_ = OpenStatus::InvalidSyntax;
    error_.message = "too many references";
    return;
  }
  m.inverseStart[n] = static_cast<std::uint32_t>(running);
  m.inverseEntries.resize(static_cast<std::size_t>(running));
  {
    parallelRanges(threads, n, [&](std::size_t b, std::size_t e, unsigned) {
      std::vector<std::uint64_t> pairs;
      for (std::size_t i = b; i < e; ++i) {
        const enc::ListHeader h = enc::listHeader(m.values[i]);
        pairs.clear();
        std::uint32_t attr = 0;
        for (const std::uint8_t* q = h.begin; q < h.end; q = enc::skipValue(q)) {
          collectValue(q, std::min(attr, m.attrSaturated), pairs);
          ++attr;
        }
        sortUnique(pairs);
        const std::uint32_t source = static_cast<std::uint32_t>(i) << m.attrBits;
        for (std::uint64_t pair : pairs) {
          std::uint32_t& end = m.inverseStart[pair >> 32];
          const std::uint32_t slot =
              concurrent ? std::atomic_ref<std::uint32_t>(end).fetch_sub(1, std::memory_order_relaxed) - 1 : --end;
          m.inverseEntries[slot] = source | static_cast<std::uint32_t>(pair & 0xFFFFFFFFu);
        }
      }
    });
    parallelRanges(threads, n, [&](std::size_t b, std::size_t e, unsigned) {
      for (std::size_t i = b; i < e; ++i) {
        std::uint32_t* first = m.inverseEntries.data() + m.inverseStart[i];
        std::uint32_t* last = m.inverseEntries.data() + m.inverseStart[i + 1];
        if (last - first > 1) std::sort(first, last);
      }
    });
  }

  // Per-type lists (counting sort keeps ascending id within a type).
  m.typeStart.assign(typeCount + 1, 0);
  for (std::size_t i = 0; i < n; ++i) ++m.typeStart[m.types[i] + 1];
  for (std::size_t t = 0; t < typeCount; ++t) m.typeStart[t + 1] += m.typeStart[t];
  m.typeMembers.resize(n);
  {
    std::vector<std::uint32_t> cursor(m.typeStart.begin(), m.typeStart.end() - 1);
    for (std::size_t i = 0; i < n; ++i) m.typeMembers[cursor[m.types[i]]++] = static_cast<std::uint32_t>(i);
  }
  m.untyped = m.typeStart[typeCount] - m.typeStart[m.entityTypes];

  // One warning per kind of problem.
  RefWalk missing;
  std::vector<std::uint32_t> mismatch(typeCount, 0);
  for (const WorkerStats& s : stats) {
    if (s.walk.missing && (missing.missing == 0 || s.walk.firstMissingSource < missing.firstMissingSource)) {
      missing.firstMissingId = s.walk.firstMissingId;
      missing.firstMissingSource = s.walk.firstMissingSource;
    }
    missing.missing += s.walk.missing;
    for (std::size_t t = 0; t < s.countMismatch.size(); ++t) mismatch[t] += s.countMismatch[t];
  }
  m.missingReferences = missing.missing;
  model_ = std::move(model);

  std::map<std::string, std::uint32_t> untypedByName;
  for (std::size_t k = 0; k < m.untypedNames.size(); ++k)
    untypedByName[m.untypedNames[k]] = m.typeStart[m.entityTypes + k + 1] - m.typeStart[m.entityTypes + k];
  for (const auto& [name, count] : untypedByName) {
    warn(path_ + ": entity " + name + " is not in the " + std::string(schema_->name()) + " schema; its " +
         base::formatInt(count) + (count == 1 ? " instance is" : " instances are") + " kept as untyped records");
  }
  for (std::uint32_t t = 0; t < m.entityTypes; ++t) {
    if (!mismatch[t]) continue;
    const schema::EntityDef& def = schema_->entities()[t];
    warn(path_ + ": " + base::formatInt(mismatch[t]) + " " + upper(def.name) +
         (mismatch[t] == 1 ? " instance does" : " instances do") + " not have the " +
         base::formatInt(static_cast<std::int64_t>(def.attributeCount())) + " attributes of " + std::string(def.name) +
         " (missing ones read as unset, extra ones are ignored)");
  }
  if (missing.missing) {
    warn(path_ + ": " + base::formatInt(static_cast<std::int64_t>(missing.missing)) +
         (missing.missing == 1 ? " reference names" : " references name") + " no instance and read as unset (first: #" +
         base::formatInt(missing.firstMissingId) + " in " + Entity(&m, missing.firstMissingSource).label() + ")");
  }
}

} // namespace ifclib
