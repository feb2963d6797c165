#include "ifclib/step/data_reader.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/numtext.h"
#include "base/parallel_for.h"
#include "ifclib/step/lexer.h"
#include "ifclib/step/internal/value_parser.h"
#include "platform/memory_pages.h"

namespace ifclib::step {
namespace {

constexpr std::size_t kMaxArena = 0xF0000000u;

struct RunResult {
  DataRun run;
  const char* from = nullptr;
  const char* stop = nullptr; // between records: next record, ENDSEC, or the end of the text
  bool atEndsec = false;
  const char* errorAt = nullptr;
  std::string errorMessage;
};

// Remembers the resolved type of each entity name a run meets, so the resolver (shared, and
// slower) is asked about each name about once per run. Direct-mapped on a hash of the name: a
// file uses a few hundred names at most, and a collision only costs one more question.
class TypeCache {
public:
  explicit TypeCache(ITypeResolver& resolver) : resolver_(resolver) {}
  std::uint32_t resolve(std::string_view keyword) {
    // Names share their "IFC" start; the length and the first, middle and last eight bytes tell
    // them apart, and are the whole name up to 24 characters (shorter ones padded with zeros,
    // which no name holds), so only longer names are compared in full.
    std::uint64_t head = 0, mid = 0, tail = 0;
    const std::size_t n = keyword.size();
    if (n >= 16) {
      std::memcpy(&head, keyword.data(), 8);
      std::memcpy(&mid, keyword.data() + 8, 8);
      std::memcpy(&tail, keyword.data() + n - 8, 8);
    } else if (n >= 8) {
      std::memcpy(&head, keyword.data(), 8);
      std::memcpy(&tail, keyword.data() + n - 8, 8);
    } else {
      std::memcpy(&head, keyword.data(), n);
    }
    const std::uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ (mid * 0xD6E8FEB86659FD93ull) ^
                            (tail * 0xC2B2AE3D27D4EB4Full) ^ (n * 0x165667B19E3779F9ull);
    Entry& slot = entries_[(h >> 40) & (kEntries - 1)];
    if (slot.length == n && slot.head == head && slot.mid == mid && slot.tail == tail &&
        (n <= 24 || slot.name == keyword))
      return slot.type;
    slot.name.assign(keyword);
    slot.type = resolver_.resolveType(keyword);
    slot.head = head;
    slot.mid = mid;
    slot.tail = tail;
    slot.length = n;
    return slot.type;
  }

private:
  static constexpr std::size_t kEntries = 1024;
  struct Entry {
    std::uint64_t head = 0, mid = 0, tail = 0;
    std::size_t length = 0; // 0: unused (a keyword has at least one character)
    std::uint32_t type = 0;
    std::string name;
  };
  ITypeResolver& resolver_;
  std::vector<Entry> entries_ = std::vector<Entry>(kEntries);
};

// Gives back the whole pages of a read-only file mapping in [from, to): a private mapping reads
// them from the file again if they are touched later.
void releaseText(const char* from, const char* to) noexcept {
  if (to > from) platform::releasePages(from, static_cast<std::size_t>(to - from));
}

// How much parsed text is given back at a time.
constexpr std::size_t kReleaseStep = std::size_t{8} << 20;

// Scans and parses records from `from` until the first point between records at or after
// `limit`, or ENDSEC, or an error; with `release`, giving back the text parsed
// (DataReadOptions::releaseParsedText).
void parseRun(const char* from, const char* limit, const char* end, ITypeResolver& resolver, bool release,
              RunResult& r) {
  r = RunResult{};
  r.from = from;
  // Parameters take about as many bytes encoded as written; reserving more than that up front
  // saves the copies of growing (pages never written are never made resident).
  const std::size_t text = static_cast<std::size_t>(std::max(limit, from) - from);
  r.run.values.reserve(text + text / 2 + 4096);
  const std::size_t expected = text / 48 + 16;
  r.run.ids.reserve(expected);
  r.run.types.reserve(expected);
  r.run.offsets.reserve(expected);
  ValueParser parser(r.run.values);
  TypeCache types(resolver);
  const char* released = from;
  const char* p = from;
  const char* commentAt = nullptr;
  auto fail = [&](const char* at, std::string message) {
    r.errorAt = at;
    r.errorMessage = std::move(message);
  };
  while (true) {
    const char* q = lex::skipSpace(p, end, &commentAt);
    if (!q) return fail(commentAt, "comment not closed");
    p = q;
    if (p >= limit) {
      r.stop = p;
      return;
    }
    if (*p != '#') {
      if (lex::atWord(p, end, "ENDSEC")) {
        r.stop = p;
        r.atEndsec = true;
        return;
      }
      return fail(p, "expected an instance (#id=) or ENDSEC");
    }
    const char* record = p;
    if (release && static_cast<std::size_t>(record - released) >= kReleaseStep) {
      releaseText(released, record);
      released = record;
    }
    ++p;
    std::uint64_t id = 0;
    const char* digits = p;
    p = lex::digits::readId(p, end, 0x7FFFFFFF, &id);
    if (!p) return fail(record, "instance id out of range");
    if (p == digits) return fail(record, "expected an instance id after '#'");
    if (id == 0) return fail(record, "instance id 0");
    // From here on the message names the instance.
    const auto failIn = [&](const char* at, std::string message) {
      fail(at, std::move(message) + " in #" + base::formatInt(static_cast<std::int64_t>(id)));
    };
    q = lex::skipSpace(p, end, &commentAt);
    if (!q) return failIn(commentAt, "comment not closed");
    if (q >= end || *q != '=') return failIn(q, "expected '=' after the instance id");
    p = lex::skipSpace(q + 1, end, &commentAt);
    if (!p) return failIn(commentAt, "comment not closed");
    if (p < end && *p == '(') return failIn(p, "complex entity instances are not supported");
    const char* kwEnd = lex::scanKeyword(p, end);
    if (kwEnd == p) return failIn(p, "expected an entity name");
    const std::string_view keyword(p, static_cast<std::size_t>(kwEnd - p));
    q = lex::skipSpace(kwEnd, end, &commentAt);
    if (!q) return failIn(commentAt, "comment not closed");
    if (q >= end || *q != '(') return failIn(q, "expected '(' after the entity name");
    const std::size_t offset = r.run.values.size();
    const std::size_t referencesBefore = parser.references();
    const char* after = parser.parseList(q, end);
    if (!after) return failIn(parser.errorAt(), parser.errorMessage());
    if (r.run.values.size() > kMaxArena) return failIn(record, "instance too large");
    q = lex::skipSpace(after, end, &commentAt);
    if (!q) return failIn(commentAt, "comment not closed");
    if (q >= end || *q != ';') return failIn(q, "expected ';' after the instance");
    p = q + 1;
    r.run.ids.push_back(static_cast<std::uint32_t>(id));
    const std::uint32_t type = types.resolve(keyword);
    assert(type < kNoReferences);
    r.run.types.push_back(type | (parser.references() == referencesBefore ? kNoReferences : 0u));
    r.run.offsets.push_back(static_cast<std::uint32_t>(offset));
  }
}

// The first "#<digits>=" at or after `from` that follows a ';' (and white space), or `end`.
const char* guessRecordStart(const char* from, const char* end) {
  const char* p = from;
  while (p < end) {
    const void* hit = std::memchr(p, ';', static_cast<std::size_t>(end - p));
    if (!hit) return end;
    const char* q = static_cast<const char*>(hit) + 1;
    while (q < end && lex::isSpace(*q)) ++q;
    if (q < end && *q == '#') {
      const char* d = q + 1;
      while (d < end && lex::isDigit(*d)) ++d;
      if (d > q + 1) {
        while (d < end && (*d == ' ' || *d == '\t')) ++d;
        if (d < end && *d == '=') return q;
      }
    }
    p = static_cast<const char*>(hit) + 1;
  }
  return end;
}

// One DATA section from `from` to its ENDSEC. Returns the position of ENDSEC, or null on error.
const char* readSection(const char* begin, const char* from, const char* end, const DataReadOptions& options,
                        ITypeResolver& resolver, std::vector<DataRun>& runs, const char** errorAt,
                        std::string* errorMessage) {
  const std::size_t size = static_cast<std::size_t>(end - from);
  const unsigned threads = std::max(1u, options.threads);
  std::size_t runBytes = options.runBytes;
  if (runBytes == 0) {
    // One thread reads the section as one run where its arena surely stays below kMaxArena
    // (a value takes at most 2.5 times its text), so the model can adopt the run's tables.
    // Several take runs of at least 2 MiB, whose arenas are reserved in huge pages: the 4 KiB
    // pages of smaller ones cost more to fault in than their text does to parse.
    runBytes = threads == 1 ? std::min(size, std::size_t{1} << 30)
                            : std::clamp<std::size_t>(size / (threads * 4), std::size_t{2} << 20, std::size_t{256} << 20);
  }
  std::vector<const char*> starts{from};
  for (std::size_t k = 1; static_cast<std::size_t>(starts.back() - from) + runBytes < size; ++k) {
    const char* guess = guessRecordStart(std::max(starts.back() + 1, from + k * runBytes), end);
    if (guess >= end) break;
    starts.push_back(guess);
  }
  const std::size_t count = starts.size();
  starts.push_back(end);
  std::vector<RunResult> results(count);
  auto work = [&](std::size_t j) {
    parseRun(starts[j], starts[j + 1], end, resolver, false, results[j]);
    // The text of a run parsed is needed again only where the guess was wrong, and is then
    // read from the file again. What the next run reads stays.
    if (options.releaseParsedText) releaseText(starts[j], std::min(results[j].stop ? results[j].stop : end, starts[j + 1]));
  };
  if (threads == 1 || count == 1) {
    // Sequentially each run can start where the previous one really ended: nothing to redo.
    const char* cursor = from;
    for (std::size_t j = 0; j < count; ++j) {
      parseRun(cursor, starts[j + 1], end, resolver, options.releaseParsedText, results[j]);
      if (results[j].errorAt || results[j].atEndsec) break;
      cursor = results[j].stop;
    }
  } else {
    // Up to `threads` parsing threads of their own, the caller taking part as well.
    base::parallelFor(count, std::size_t{threads} + 1, work);
  }
  const char* cursor = from;
  for (std::size_t j = 0; j < count; ++j) {
    RunResult& r = results[j];
    if (r.from != cursor) parseRun(cursor, starts[j + 1], end, resolver, false, r);
    if (r.errorAt) {
      *errorAt = r.errorAt;
      *errorMessage = std::move(r.errorMessage);
      return nullptr;
    }
    runs.push_back(std::move(r.run));
    cursor = r.stop;
    if (r.atEndsec) {
      // Later runs began after ENDSEC; their results mean nothing.
      return cursor;
    }
    r = RunResult{};
  }
  (void)begin;
  *errorAt = end;
  *errorMessage = "DATA section not closed by ENDSEC; (file truncated?)";
  return nullptr;
}

} // namespace

bool readData(std::string_view text, std::size_t dataStart, const DataReadOptions& options, ITypeResolver& resolver,
              std::vector<DataRun>& runs, SyntaxError& error) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* commentAt = nullptr;
  auto failAt = [&](const char* at, std::string message) {
    error.offset = static_cast<std::size_t>(at - begin);
    error.line = lineAt(text, error.offset);
    error.message = std::move(message);
    return false;
  };
  const char* p = begin + std::min(dataStart, text.size());
  ByteBuffer scratch;
  ValueParser parser(scratch);
  bool first = true;
  while (true) {
    p = lex::skipSpace(p, end, &commentAt);
    if (!p) return failAt(commentAt, "comment not closed");
    if (!lex::atWord(p, end, "DATA")) {
      if (first) return failAt(p, "missing DATA section");
      if (lex::atWord(p, end, "END-ISO-10303-21")) {
        const char* q = lex::skipSpace(p + 16, end, &commentAt);
        if (!q) return failAt(commentAt, "comment not closed");
        if (q >= end || *q != ';') return failAt(q, "expected ';' after END-ISO-10303-21");
        return true;
      }
      return failAt(p, p >= end ? "missing END-ISO-10303-21;" : "expected DATA or END-ISO-10303-21");
    }
    first = false;
    const char* q = lex::skipSpace(p + 4, end, &commentAt);
    if (!q) return failAt(commentAt, "comment not closed");
    if (q < end && *q == '(') {
      // Edition 3 names the section and its schema: DATA('name',('IFC4'));
      q = parser.parseList(q, end);
      if (!q) return failAt(parser.errorAt(), parser.errorMessage());
      scratch.truncate(0);
      q = lex::skipSpace(q, end, &commentAt);
      if (!q) return failAt(commentAt, "comment not closed");
    }
    if (q >= end || *q != ';') return failAt(q, "expected ';' after DATA");
    const char* errorAt = nullptr;
    std::string message;
    const char* endsec = readSection(begin, q + 1, end, options, resolver, runs, &errorAt, &message);
    if (!endsec) return failAt(errorAt, std::move(message));
    q = lex::skipSpace(endsec + 6, end, &commentAt);
    if (!q) return failAt(commentAt, "comment not closed");
    if (q >= end || *q != ';') return failAt(q, "expected ';' after ENDSEC");
    p = q + 1;
  }
}

} // namespace ifclib::step
