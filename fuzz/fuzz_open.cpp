// libFuzzer target: File::openBuffer over arbitrary bytes, then every attribute and inverse of
// whatever opened, so the readers run over fuzzed models too. Warnings are dropped. The DATA
// section is also read split into tiny runs on several threads, which must give exactly what
// the sequential pass gives (records, values and the first error).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "ifclib/error.h"
#include "ifclib/model/file.h"
#include "ifclib/model/warnings.h"
#include "ifclib/schema/schema.h"
#include "ifclib/step/data_reader.h"
#include "ifclib/step/header.h"

namespace {

// Picks the accessor from kind(), so each value is read only as what it says it is; toStep runs
// first and so covers the kinds the switch leaves alone. A list at depth 8 or more is still
// written out by toStep, but its elements are not visited one by one.
void touch(const ifclib::Value& v, int depth) {
  (void)v.toStep();
  switch (v.kind()) {
    case ifclib::ValueKind::List:
      if (depth < 8)
        for (ifclib::Value e : v.asList()) touch(e, depth + 1);
      break;
    case ifclib::ValueKind::Typed: touch(v.wrapped(), depth + 1); break;
    case ifclib::ValueKind::Entity: (void)v.asEntity().id(); break;
    case ifclib::ValueKind::String: (void)v.asString(); break;
    default: break;
  }
}

// Gives a keyword its length as type number, so "IFCWALL" is 7. It keeps no state, so the order in
// which keywords are asked for cannot change an answer and both passes get the same numbers.
class LengthResolver final : public ifclib::step::ITypeResolver {
public:
  std::uint32_t resolveType(std::string_view keyword) override { return static_cast<std::uint32_t>(keyword.size()); }
};

// Flattens each side to (run, index) pairs first, so that where the runs were cut does not count:
// runs of 3 and 2 records can equal one run of 5. The pairs point into a and b, which must stay
// unchanged meanwhile.
bool sameRuns(const std::vector<ifclib::step::DataRun>& a, const std::vector<ifclib::step::DataRun>& b) {
  std::vector<std::pair<const ifclib::step::DataRun*, std::size_t>> x, y;
  for (const auto& r : a)
    for (std::size_t i = 0; i < r.size(); ++i) x.emplace_back(&r, i);
  for (const auto& r : b)
    for (std::size_t i = 0; i < r.size(); ++i) y.emplace_back(&r, i);
  if (x.size() != y.size()) return false;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const auto& [ra, ia] = x[k];
    const auto& [rb, ib] = y[k];
    if (ra->ids[ia] != rb->ids[ib] || ra->types[ia] != rb->types[ib]) return false;
    const std::size_t oa = ra->offsets[ia], ob = rb->offsets[ib];
    // Offsets count within their own run, so only lengths can be compared across runs. A record
    // ends where the next begins, the last one at the end of the values: offsets 0 and 12 over 20
    // bytes give lengths 12 and 8.
    const std::size_t ea = ia + 1 < ra->size() ? ra->offsets[ia + 1] : ra->values.size();
    const std::size_t eb = ib + 1 < rb->size() ? rb->offsets[ib + 1] : rb->values.size();
    if (ea - oa != eb - ob) return false;
    if (std::memcmp(ra->values.data() + oa, rb->values.data() + ob, ea - oa) != 0) return false;
  }
  return true;
}

void checkSpeculativeSplit(std::string_view text) {
  ifclib::step::Header header;
  ifclib::step::SyntaxError error;
  std::size_t dataStart = 0;
  if (!ifclib::step::readHeader(text, header, dataStart, error)) return;
  LengthResolver resolver;
  std::vector<ifclib::step::DataRun> one, many;
  ifclib::step::SyntaxError e1, e2;
  const bool ok1 = ifclib::step::readData(text, dataStart, {1, 0}, resolver, one, e1);
  const bool ok2 = ifclib::step::readData(text, dataStart, {3, 24}, resolver, many, e2);
  // After a success the records are compared, after a failure only the error's offset and message;
  // runs filled before the error are ignored.
  if (ok1 != ok2 || (ok1 && !sameRuns(one, many)) || (!ok1 && (e1.offset != e2.offset || e1.message != e2.message)))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    ifclib::setWarningSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  ifclib::OpenOptions options;
  options.threads = 1;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Comes before the open, so that texts the open turns down are compared too.
  checkSpeculativeSplit(text);
  auto file = ifclib::File::openBuffer(text, options);
  if (!file->good()) return 0;
  // The cap of 2000 instances bounds the time one input can take.
  for (std::size_t i = 0; i < file->size() && i < 2000; ++i) {
    const ifclib::Entity e = file->at(i);
    for (std::size_t a = 0; a < e.attributeCount(); ++a) touch(e.get(a), 0);
    if (const auto* decl = e.declaration()) {
      for (const auto& inv : decl->inverses) (void)e.inverse(inv.name);
    }
  }
  return 0;
}
