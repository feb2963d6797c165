#include "ifclib/model/file.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/numtext.h"
#include "base/parallel_for.h"
#include "ifclib/error.h"
#include "ifclib/model/internal/model_data.h"
#include "ifclib/model/warnings.h"
#include "ifclib/schema/schema.h"
#include "ifclib/step/encoding.h"
#include "ifclib/step/large_alloc.h"
#include "ifclib/step/lexer.h"

namespace ifclib {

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

// How many contiguous ranges parallelRanges splits n instances into: a thread costs about as
// much as indexing some ten thousand instances.
inline std::size_t rangeWorkers(unsigned threads, std::size_t n) {
  return std::max<std::size_t>(1, std::min<std::size_t>(threads, n / 32768));
}

// Runs body(begin, end, range) over [0, n) split into rangeWorkers(threads, n) contiguous
// ranges, the range-th of them in each call; the split depends on threads and n only.
template <class Body>
void parallelRanges(unsigned threads, std::size_t n, Body body) {
  const std::size_t workers = rangeWorkers(threads, n);
  base::parallelFor(workers, workers, [&](std::size_t w) {
    body(n * w / workers, n * (w + 1) / workers, static_cast<unsigned>(w));
  });
}


struct RefWalk {
  std::vector<std::uint64_t> pairs; // (target << 32) | attribute
  std::size_t missing = 0;
  std::uint32_t firstMissingId = 0;
  std::uint32_t firstMissingSource = detail::kNoIndex;
};

// A reference: its id turned into the target's position (or kMissingRef), and the pair noted.
[[gnu::always_inline]] inline void resolveRef(std::uint8_t* p, std::uint32_t attr, std::uint32_t source,
                                              const detail::IdIndex& ids, RefWalk& walk) {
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
}

std::uint8_t* resolveNested(std::uint8_t* p, std::uint32_t attr, std::uint32_t source, const detail::IdIndex& ids,
                            RefWalk& walk);

// First pass over one value: ids -> positions, and the (target, attribute) pairs. Returns the
// end of the value, so the caller walks the record once. Scalars are handled in line, only
// aggregates and typed values cost a call: most attributes and members are a reference, a
// number or unset.
[[gnu::always_inline]] inline std::uint8_t* resolveValue(std::uint8_t* p, std::uint32_t attr, std::uint32_t source,
                                                         const detail::IdIndex& ids, RefWalk& walk) {
  switch (static_cast<Tag>(*p)) {
    case Tag::Null:
    case Tag::Derived: return p + 1;
    case Tag::Int32: return p + 5;
    case Tag::Int64:
    case Tag::Real: return p + 9;
    case Tag::RealSmall: return p + 2;
    case Tag::Enum: return p + 2 + p[1];
    case Tag::Ref: resolveRef(p, attr, source, ids, walk); return p + 5;
    case Tag::ListSmall:
    case Tag::ListLarge:
    case Tag::Typed: return resolveNested(p, attr, source, ids, walk);
    default: return const_cast<std::uint8_t*>(enc::skipValue(p));
  }
}

std::uint8_t* resolveNested(std::uint8_t* p, std::uint32_t attr, std::uint32_t source, const detail::IdIndex& ids,
                            RefWalk& walk) {
  if (static_cast<Tag>(*p) == Tag::Typed)
    return resolveValue(const_cast<std::uint8_t*>(enc::typedInner(p)), attr, source, ids, walk);
  const enc::ListHeader h = enc::listHeader(p);
  std::uint8_t* q = const_cast<std::uint8_t*>(h.begin);
  std::uint8_t* const end = const_cast<std::uint8_t*>(h.end);
  while (q < end) q = resolveValue(q, attr, source, ids, walk);
  return end;
}

// The inverse entries one worker sends to one bucket, appended in blocks that are never moved:
// growing a vector would copy every entry about once more and touch twice the memory. Blocks
// double from 256 entries up to 8192 (64 KiB, below where malloc maps each block on its own),
// so a small bucket costs little and a large one few allocations.
class EntryList {
public:
  void push(std::uint64_t v) {
    if (next_ == stop_) [[unlikely]]
      addBlock();
    *next_++ = v;
  }
  [[nodiscard]] std::size_t size() const noexcept {
    return blocks_.empty() ? 0 : filled_ + static_cast<std::size_t>(next_ - blocks_.back().get());
  }
  // body(v) for every entry, in the order pushed.
  template <class Body>
  void forEach(Body body) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::uint64_t* p = blocks_[b].get();
      const std::uint64_t* e = b + 1 < blocks_.size() ? p + capacityOf(b) : next_;
      for (; p < e; ++p) body(*p);
    }
  }
  void release() noexcept { *this = EntryList(); }

private:
  static std::size_t capacityOf(std::size_t block) noexcept {
    return std::size_t{256} << std::min<std::size_t>(block, 5);
  }
  void addBlock() {
    if (!blocks_.empty()) filled_ += capacityOf(blocks_.size() - 1);
    const std::size_t n = capacityOf(blocks_.size());
    blocks_.emplace_back(new std::uint64_t[n]);
    next_ = blocks_.back().get();
    stop_ = next_ + n;
  }
  std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
  std::uint64_t* next_ = nullptr;
  std::uint64_t* stop_ = nullptr;
  std::size_t filled_ = 0; // entries in the blocks before the last
};

// Sorts and deduplicates a record's pairs: a handful as a rule, for which insertion sort is
// quickest.
void sortUnique(std::vector<std::uint64_t>& v) {
  const std::size_t n = v.size();
  if (n < 2) return;
  if (n <= 16) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint64_t x = v[i];
      std::size_t j = i;
      for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
      v[j] = x;
    }
  } else {
    std::sort(v.begin(), v.end());
  }
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Offset of the second record that defines `id` (for the duplicate-id diagnostic).
std::size_t secondDefinition(std::string_view text, std::uint32_t id) {
  std::string needle(1, '#');
  needle += base::formatInt(id);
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

namespace detail {

void IdIndex::build(const LargeVector<std::uint32_t>& sortedIds, unsigned threads) {
  first_ = count_ = 0;
  dense_.clear();
  rank_.clear();
  keys_.clear();
  positions_.clear();
  if (sortedIds.empty()) return;
  const std::uint32_t maxId = sortedIds.back();
  if (maxId - sortedIds.front() + 1 == sortedIds.size()) {
    first_ = sortedIds.front();
    count_ = static_cast<std::uint32_t>(sortedIds.size());
    return;
  }
  if (maxId <= 2 * sortedIds.size() + 1024) {
    // Left uninitialised by resize: each range writes its ids and the gaps before them, so
    // every slot is written once.
    dense_.resize(static_cast<std::size_t>(maxId) + 1);
    std::uint32_t* table = dense_.data();
    parallelRanges(threads, sortedIds.size(), [&](std::size_t b, std::size_t e, unsigned) {
      std::uint32_t next = b == 0 ? 0 : sortedIds[b - 1] + 1;
      for (std::size_t i = b; i < e; ++i) {
        const std::uint32_t id = sortedIds[i];
        std::fill(table + next, table + id, kNoIndex);
        table[id] = static_cast<std::uint32_t>(i);
        next = id + 1;
      }
    });
    return;
  }
  if (maxId / 64 <= sortedIds.size() + (std::size_t{1} << 16)) {
    rank_.assign(static_cast<std::size_t>(maxId / 64) + 1, RankBlock{0, 0});
    for (std::size_t i = 0; i < sortedIds.size(); ++i) {
      RankBlock& r = rank_[sortedIds[i] >> 6];
      if (r.bits == 0) r.first = static_cast<std::uint32_t>(i);
      r.bits |= std::uint64_t{1} << (sortedIds[i] & 63);
    }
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

bool IdIndex::buildUnsorted(const LargeVector<std::uint32_t>& ids, std::uint32_t maxId, unsigned threads,
                            std::uint32_t* duplicate) {
  first_ = count_ = 0;
  dense_.clear();
  rank_.clear();
  keys_.clear();
  positions_.clear();
  *duplicate = 0;
  if (maxId / 64 > ids.size() + (std::size_t{1} << 16)) return false;
  rank_.assign(static_cast<std::size_t>(maxId / 64) + 1, RankBlock{0, 0});
  const std::size_t workers = rangeWorkers(threads, ids.size());
  std::vector<std::uint32_t> smallestTwice(workers, 0);
  parallelRanges(threads, ids.size(), [&](std::size_t b, std::size_t e, unsigned w) {
    std::uint32_t twice = 0;
    for (std::size_t i = b; i < e; ++i) {
      const std::uint32_t id = ids[i];
      const std::uint64_t bit = std::uint64_t{1} << (id & 63);
      std::uint64_t& bits = rank_[id >> 6].bits;
      const std::uint64_t before =
          workers > 1 ? std::atomic_ref<std::uint64_t>(bits).fetch_or(bit, std::memory_order_relaxed) : std::exchange(bits, bits | bit);
      if ((before & bit) != 0 && (twice == 0 || id < twice)) twice = id;
    }
    smallestTwice[w] = twice;
  });
  for (std::uint32_t twice : smallestTwice)
    if (twice != 0 && (*duplicate == 0 || twice < *duplicate)) *duplicate = twice;
  std::uint32_t running = 0;
  for (RankBlock& r : rank_) {
    r.first = running;
    running += detail::bitCount(r.bits);
  }
  return true;
}

} // namespace detail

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
  // page cache already holds it). Prefaulted, read-only, given back as it is parsed.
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
  readOptions.releaseParsedText = owned && owned.get_deleter().mapped;
  if (!step::readData(text, dataStart, readOptions, resolver, m.runs, error_)) {
    status_ = OpenStatus::InvalidSyntax;
    return;
  }
  m.untypedNames = resolver.takeNames();

  // The table in file order, with the largest id and whether the ids ascend strictly, as writers
  // emit them: then the table is sorted as it stands and has no duplicates. One run's columns
  // are the table themselves; several runs are copied into one, each by one worker.
  std::vector<std::size_t> runStart(m.runs.size() + 1, 0);
  for (std::size_t j = 0; j < m.runs.size(); ++j) runStart[j + 1] = runStart[j] + m.runs[j].size();
  const std::size_t n = runStart.back();
  if (n >= detail::kNoIndex) {
    status_ = OpenStatus::InvalidSyntax;
    error_.message = "too many instances";
    return;
  }
  const bool oneRun = m.runs.size() == 1;
  if (!oneRun) {
    m.ids.resize(n);
    m.types.resize(n);
    m.pointers.resize(n);
  }
  std::vector<std::uint8_t> runAscending(m.runs.size(), 1);
  std::vector<std::uint32_t> runLargest(m.runs.size(), 0);
  base::parallelFor(m.runs.size(), threads, [&](std::size_t j) {
    const step::DataRun& run = m.runs[j];
    std::uint32_t last = 0, largest = 0; // ids start at 1
    bool ascending = true;
    for (const std::uint32_t id : run.ids) {
      ascending &= id > last;
      last = id;
      largest = std::max(largest, id);
    }
    runAscending[j] = ascending;
    runLargest[j] = largest;
    if (oneRun) return;
    const std::size_t at = runStart[j];
    std::copy(run.ids.begin(), run.ids.end(), m.ids.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(run.types.begin(), run.types.end(), m.types.begin() + static_cast<std::ptrdiff_t>(at));
    for (std::size_t k = 0; k < run.size(); ++k) m.pointers[at + k] = run.values.data() + run.offsets[k];
  });
  // Ids in file order, for the index and the sort below.
  const detail::LargeVector<std::uint32_t>& fileIds = oneRun ? m.runs[0].ids : m.ids;
  bool sorted = true;
  for (std::size_t j = 0; j < m.runs.size() && sorted; ++j) {
    sorted = runAscending[j] != 0;
    if (sorted && runStart[j] > 0 && runStart[j] < n) sorted = fileIds[runStart[j] - 1] < fileIds[runStart[j]];
  }
  const std::uint32_t maxId = runLargest.empty() ? 0 : *std::max_element(runLargest.begin(), runLargest.end());
  auto failDuplicate = [&](std::uint32_t id) {
    status_ = OpenStatus::InvalidSyntax;
    error_.offset = secondDefinition(text, id);
    error_.line = step::lineAt(text, error_.offset);
    error_.message = "duplicate instance id #" + base::formatInt(id);
  };
  // Sorts the table: the record at file position i goes to place(i, id). Several runs' table is
  // written over in place, copied again from the runs, so there is no second table; one run's
  // is written into a fresh one.
  auto placeRecords = [&](auto place) {
    if (oneRun) {
      m.ids.resize(n);
      m.types.resize(n);
      m.offsets.resize(n);
      m.arena = m.runs[0].values.data();
    }
    base::parallelFor(m.runs.size(), threads, [&](std::size_t j) {
      const step::DataRun& run = m.runs[j];
      std::size_t i = runStart[j];
      for (std::size_t k = 0; k < run.size(); ++k) {
        const std::uint32_t id = run.ids[k];
        const std::size_t to = place(i++, id);
        m.ids[to] = id;
        m.types[to] = run.types[k];
        if (oneRun) m.offsets[to] = run.offsets[k];
        else m.pointers[to] = run.values.data() + run.offsets[k];
      }
    });
  };
  // Exporters that number objects as they meet them write ids out of order.
  bool indexed = false;
  if (!sorted) {
    std::uint32_t duplicate = 0;
    if (m.idIndex.buildUnsorted(fileIds, maxId, threads, &duplicate)) {
      if (duplicate != 0) return failDuplicate(duplicate);
      // The rank of each id is its place: one scatter sorts the table.
      placeRecords([&](std::size_t, std::uint32_t id) { return m.idIndex.find(id); });
      indexed = true;
    }
  }
  if (!sorted && !indexed) {
    // Ids too sparse for the rank table: sort (id, file position) keys, scattered into id-range
    // buckets by contiguous ranges of the table, then each bucket sorted on its own, all in
    // parallel; the position breaks ties, so a duplicate id's first definition comes first.
    constexpr std::size_t kSortBuckets = 256;
    const std::uint64_t span = static_cast<std::uint64_t>(maxId) + 1;
    auto bucketOf = [&](std::uint32_t id) {
      return static_cast<std::size_t>(static_cast<std::uint64_t>(id) * kSortBuckets / span);
    };
    const std::size_t chunks = rangeWorkers(threads, n);
    std::vector<std::vector<std::size_t>> cursor(chunks, std::vector<std::size_t>(kSortBuckets, 0));
    parallelRanges(threads, n, [&](std::size_t b, std::size_t e, unsigned w) {
      for (std::size_t i = b; i < e; ++i) ++cursor[w][bucketOf(fileIds[i])];
    });
    std::vector<std::size_t> bucketStart(kSortBuckets + 1, 0);
    {
      std::size_t running = 0;
      for (std::size_t k = 0; k < kSortBuckets; ++k) {
        bucketStart[k] = running;
        for (std::vector<std::size_t>& c : cursor) {
          const std::size_t count = c[k];
          c[k] = running;
          running += count;
        }
      }
      bucketStart[kSortBuckets] = running;
    }
    detail::LargeVector<std::uint64_t> keys(n);
    parallelRanges(threads, n, [&](std::size_t b, std::size_t e, unsigned w) {
      for (std::size_t i = b; i < e; ++i)
        keys[cursor[w][bucketOf(fileIds[i])]++] = (static_cast<std::uint64_t>(fileIds[i]) << 32) | i;
    });
    base::parallelFor(kSortBuckets, threads, [&](std::size_t k) {
      std::sort(keys.begin() + static_cast<std::ptrdiff_t>(bucketStart[k]),
                keys.begin() + static_cast<std::ptrdiff_t>(bucketStart[k + 1]));
    });
    for (std::size_t i = 1; i < n; ++i)
      if ((keys[i - 1] >> 32) == (keys[i] >> 32)) return failDuplicate(static_cast<std::uint32_t>(keys[i] >> 32));
    // The keys give the file position of each sorted one; the table wants the inverse.
    detail::LargeVector<std::uint32_t> place(n);
    parallelRanges(threads, n, [&](std::size_t b, std::size_t e, unsigned) {
      for (std::size_t k = b; k < e; ++k) place[static_cast<std::uint32_t>(keys[k])] = static_cast<std::uint32_t>(k);
    });
    placeRecords([&](std::size_t i, std::uint32_t) { return place[i]; });
  }
  if (oneRun && sorted) {
    step::DataRun& run = m.runs[0];
    m.ids = std::move(run.ids);
    m.types = std::move(run.types);
    m.offsets = std::move(run.offsets);
    m.arena = run.values.data();
  }
  for (step::DataRun& run : m.runs) {
    step::DataRun::Column().swap(run.ids);
    step::DataRun::Column().swap(run.types);
    step::DataRun::Column().swap(run.offsets);
  }
  // The text is not needed any more: strings were decoded into the arenas.
  owned.reset();
  text = {};
  if (!indexed) m.idIndex.build(m.ids, threads);

  const unsigned idxBits = n <= 1 ? 1u : static_cast<unsigned>(std::bit_width(n - 1));
  m.attrBits = 32 - idxBits;
  m.attrSaturated = m.attrBits >= 32 ? 0xFFFFFFFFu : (1u << m.attrBits) - 1u;

  // Pass 1, over instance ranges: resolve references (passing by the records the parser found
  // none in, and clearing that mark), check attribute counts, and send each inverse entry to a
  // bucket by its target's range. A worker's buckets fill in ascending source
  // order, and within one source in ascending attribute, which is the order of a row.
  const std::size_t typeCount = m.entityTypes + m.untypedNames.size();
  const std::size_t workers = rangeWorkers(threads, n);
  // Some 256 buckets of at least 4096 targets: enough to share out, each one's counters cached.
  const unsigned sizeBits = static_cast<unsigned>(std::bit_width(n));
  const unsigned bucketShift = sizeBits > 20 ? sizeBits - 8 : 12;
  const std::size_t bucketCount = n == 0 ? 1 : ((n - 1) >> bucketShift) + 1;
  struct WorkerStats {
    RefWalk walk;
    std::vector<std::uint32_t> countMismatch;
    std::vector<EntryList> buckets; // (target << 32) | inverse entry
  };
  std::vector<WorkerStats> stats(workers);
  const std::span<const schema::EntityDef> entities = schema_->entities();
  parallelRanges(threads, n, [&](std::size_t b, std::size_t e, unsigned w) {
    WorkerStats& s = stats[w];
    s.countMismatch.assign(typeCount, 0);
    s.buckets.resize(bucketCount);
    for (std::size_t i = b; i < e; ++i) {
      // The table is in id order, the arena in file order: where the file is not, the records
      // are scattered, and fetching a few ahead hides the wait.
      if (i + 8 < e) __builtin_prefetch(m.record(static_cast<std::uint32_t>(i + 8)));
      std::uint8_t* record = const_cast<std::uint8_t*>(m.record(static_cast<std::uint32_t>(i)));
      const enc::ListHeader h = enc::listHeader(record);
      std::uint32_t type = m.types[i];
      const bool referenceFree = (type & step::kNoReferences) != 0;
      if (referenceFree) m.types[i] = type &= ~step::kNoReferences;
      if (type < m.entityTypes && h.count != entities[type].attributeCount()) ++s.countMismatch[type];
      if (referenceFree) continue;
      s.walk.pairs.clear();
      std::uint32_t attr = 0;
      for (std::uint8_t* q = const_cast<std::uint8_t*>(h.begin); q < h.end; ++attr)
        q = resolveValue(q, std::min(attr, m.attrSaturated), static_cast<std::uint32_t>(i), m.idIndex, s.walk);
      sortUnique(s.walk.pairs);
      const std::uint32_t source = static_cast<std::uint32_t>(i) << m.attrBits;
      for (std::uint64_t pair : s.walk.pairs) {
        const std::uint64_t target = pair >> 32;
        s.buckets[target >> bucketShift].push((target << 32) | (source | static_cast<std::uint32_t>(pair)));
      }
    }
  });
  std::vector<std::uint64_t> bucketStart(bucketCount + 1, 0);
  for (std::size_t k = 0; k < bucketCount; ++k) {
    bucketStart[k + 1] = bucketStart[k];
    for (const WorkerStats& s : stats) bucketStart[k + 1] += s.buckets[k].size();
  }
  const std::uint64_t total = bucketStart[bucketCount];
  if (total >= 0xFFFFFFFFull) {
    status_ = OpenStatus::InvalidSyntax;
    error_.message = "too many references";
    return;
  }
  // Pass 2, over buckets: a counting sort of each target range. Taking the workers' buckets in
  // worker order keeps every row sorted without sorting it.
  m.inverseStart.resize(n + 1);
  m.inverseEntries.resize(static_cast<std::size_t>(total));
  base::parallelFor(bucketCount, threads, [&](std::size_t k) {
    const std::size_t lo = k << bucketShift;
    const std::size_t hi = std::min(n, lo + (std::size_t{1} << bucketShift));
    std::vector<std::uint32_t> cursor(hi - lo, 0);
    for (const WorkerStats& s : stats)
      s.buckets[k].forEach([&](std::uint64_t v) { ++cursor[(v >> 32) - lo]; });
    std::uint32_t running = static_cast<std::uint32_t>(bucketStart[k]);
    for (std::size_t t = lo; t < hi; ++t) {
      const std::uint32_t count = cursor[t - lo];
      m.inverseStart[t] = running;
      cursor[t - lo] = running;
      running += count;
    }
    for (WorkerStats& s : stats) {
      s.buckets[k].forEach(
          [&](std::uint64_t v) { m.inverseEntries[cursor[(v >> 32) - lo]++] = static_cast<std::uint32_t>(v); });
      s.buckets[k].release();
    }
  });
  m.inverseStart[n] = static_cast<std::uint32_t>(total);

  // Per-type lists: each worker counts the types of its range, then fills its own slots, so a
  // type's members stay in ascending id.
  std::vector<std::vector<std::uint32_t>> typeCursor(workers);
  parallelRanges(threads, n, [&](std::size_t b, std::size_t e, unsigned w) {
    std::vector<std::uint32_t>& counts = typeCursor[w];
    counts.assign(typeCount, 0);
    for (std::size_t i = b; i < e; ++i) ++counts[m.types[i]];
  });
  m.typeStart.resize(typeCount + 1);
  {
    std::uint32_t running = 0;
    for (std::size_t t = 0; t < typeCount; ++t) {
      m.typeStart[t] = running;
      for (std::vector<std::uint32_t>& counts : typeCursor) {
        const std::uint32_t count = counts[t];
        counts[t] = running;
        running += count;
      }
    }
    m.typeStart[typeCount] = running;
  }
  m.typeMembers.resize(n);
  parallelRanges(threads, n, [&](std::size_t b, std::size_t e, unsigned w) {
    std::vector<std::uint32_t>& cursor = typeCursor[w];
    for (std::size_t i = b; i < e; ++i) m.typeMembers[cursor[m.types[i]]++] = static_cast<std::uint32_t>(i);
  });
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
