// Opens IFC files and reports how fast: one line per file,
//   file=... status=... instances=... mb=... seconds=... mb_per_s=... peak_rss_mb=... threads=...
// Usage: ifc-open-bench [--threads N] [--digest] FILE...   (exit 1 when a file has a status other than 0)
//        ifc-open-bench --make-large OUT SRC MB
// --digest appends digest=<hex>, computed after the timing: an FNV-1a hash of what a reader can
// ask of the model (each instance's id, type name, attributes as STEP text and inverses, every
// per-type list, the unset and untyped counts) or, for a file that did not open, of its error.
// Equal digests before and after a change to the reader say it still builds the same model.
// The second form writes a large model for the first: the DATA records of SRC repeated with
// shifted ids (references shifted alike) and GlobalIds of their own until OUT holds at least MB
// megabytes.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fnv1a.h"
#include "base/numtext.h"
#include "ifclib/model/file.h"
#include "ifclib/model/warnings.h"
#include "ifclib/schema/schema.h"
#include "platform/process_memory.h"
#include "platform/huge_page_heap.h"

namespace {

int usage() {
  std::fputs("usage: ifc-open-bench [--threads N] [--digest] FILE...\n"
             "       ifc-open-bench --make-large OUT SRC MB\n",
             stderr);
  return 2;
}

std::string modelDigest(const ifclib::File& file) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::string_view s) { h = (h ^ base::fnv1a64(s)) * 1099511628211ull; };
  auto mixNumber = [&](std::int64_t n) { mix(base::formatInt(n)); };
  mixNumber(static_cast<int>(file.status()));
  if (!file.good()) {
    mix(file.error().message);
    mixNumber(static_cast<std::int64_t>(file.error().offset));
  }
  for (std::size_t i = 0; i < file.size(); ++i) {
    const ifclib::Entity e = file.at(i);
    mixNumber(e.id());
    mix(e.typeName());
    for (std::size_t a = 0; a < e.attributeCount(); ++a) mix(e.get(a).toStep());
    if (const auto* decl = e.declaration()) {
      for (const auto& inv : decl->inverses) {
        mix(inv.name);
        for (const ifclib::Entity& r : e.inverse(inv.name)) mixNumber(r.id());
      }
    }
  }
  if (file.good() && file.schema()) {
    for (const auto& entity : file.schema()->entities()) {
      mix(entity.name);
      for (const ifclib::Entity& e : file.instancesOfType(entity, false)) mixNumber(e.id());
    }
  }
  mixNumber(static_cast<std::int64_t>(file.missingReferenceCount()));
  mixNumber(static_cast<std::int64_t>(file.untypedCount()));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

bool readAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

constexpr char kGlobalIdDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";

int globalIdDigit(char c) {
  const char* found = std::strchr(kGlobalIdDigits, c);
  return c != '\0' && found ? static_cast<int>(found - kGlobalIdDigits) : -1;
}

// A quoted string of 22 GlobalId digits is taken for a GlobalId: its last four digits get `copy`
// added (base 64, carries dropped), so every copy of a product, storey or relationship has a
// GlobalId of its own, as in a real model, and the first digit (two bits only) stays valid.
void appendString(const std::string& data, std::size_t from, std::size_t length, long long copy, std::string& out) {
  const std::size_t start = out.size();
  out.append(data, from, length);
  if (copy == 0 || length != 24) return;
  for (std::size_t k = 1; k <= 22; ++k)
    if (globalIdDigit(out[start + k]) < 0) return;
  long long carry = copy;
  for (std::size_t k = 22; k >= 19 && carry != 0; --k) {
    const long long sum = globalIdDigit(out[start + k]) + carry;
    out[start + k] = kGlobalIdDigits[sum % 64];
    carry = sum / 64;
  }
}

// Copies `data` (the text between "DATA;" and "ENDSEC;") with every "#<digits>" outside strings
// and comments raised by `shift`, and the GlobalIds changed for copy number `copy` (see
// appendString).
void appendShifted(const std::string& data, long long shift, long long copy, std::string& out) {
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = data[i];
    if (c == '\'') {
      std::size_t j = i + 1;
      while (j < n) {
        if (data[j] == '\'') {
          if (j + 1 < n && data[j + 1] == '\'') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      appendString(data, i, j + 1 - i, copy, out);
      i = j + 1;
    } else if (c == '/' && i + 1 < n && data[i + 1] == '*') {
      const std::size_t j = data.find("*/", i + 2);
      const std::size_t stop = j == std::string::npos ? n : j + 2;
      out.append(data, i, stop - i);
      i = stop;
    } else if (c == '#' && i + 1 < n && data[i + 1] >= '0' && data[i + 1] <= '9') {
      std::size_t j = i + 1;
      long long id = 0;
      while (j < n && data[j] >= '0' && data[j] <= '9') id = id * 10 + (data[j++] - '0');
      out.push_back('#');
      out += base::formatInt(id + shift);
      i = j;
    } else {
      out.push_back(c);
      ++i;
    }
  }
}

int makeLarge(const std::string& outPath, const std::string& srcPath, double megabytes) {
  std::string src;
  if (!readAll(srcPath, src)) {
    std::fprintf(stderr, "Error: cannot read %s\n", srcPath.c_str());
    return 1;
  }
  const std::size_t dataPos = src.find("DATA;");
  const std::size_t endPos = src.rfind("ENDSEC;");
  if (dataPos == std::string::npos || endPos == std::string::npos || endPos < dataPos) {
    std::fprintf(stderr, "Error: no DATA section in %s\n", srcPath.c_str());
    return 1;
  }
  const std::string data = src.substr(dataPos + 5, endPos - dataPos - 5);
  long long maxId = 0;
  for (std::size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == '#' && data[i + 1] >= '0' && data[i + 1] <= '9') {
      long long id = 0;
      for (std::size_t j = i + 1; j < data.size() && data[j] >= '0' && data[j] <= '9'; ++j) id = id * 10 + (data[j] - '0');
      if (id > maxId) maxId = id;
    }
  }
  std::ofstream out(outPath, std::ios::binary);
  if (!out) {
    std::fprintf(stderr, "Error: cannot write %s\n", outPath.c_str());
    return 1;
  }
  out << src.substr(0, dataPos + 5);
  const double target = megabytes * 1024.0 * 1024.0;
  double written = static_cast<double>(dataPos + 5);
  std::string chunk;
  for (long long copy = 0; written < target; ++copy) {
    chunk.clear();
    appendShifted(data, copy * maxId, copy, chunk);
    out << chunk;
    written += static_cast<double>(chunk.size());
    if (copy * maxId > 2000000000LL) break;
  }
  out << "ENDSEC;\nEND-ISO-10303-21;\n";
  return out ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  platform::restartWithHugePageHeap(argv);
  std::vector<std::string> files;
  unsigned threads = 0;
  bool digest = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--make-large") {
      if (i + 3 >= argc) return usage();
      auto mb = base::parseFiniteReal(argv[i + 3]);
      if (!mb) return usage();
      return makeLarge(argv[i + 1], argv[i + 2], *mb);
    }
    if (arg == "--digest") {
      digest = true;
      continue;
    }
    if (arg == "--threads") {
      if (i + 1 >= argc) return usage();
      auto n = base::parseInt32(argv[++i]);
      if (!n || *n < 0) return usage();
      threads = static_cast<unsigned>(*n);
      continue;
    }
    files.push_back(arg);
  }
  if (files.empty()) return usage();
  ifclib::setWarningSink([](std::string_view) {});
  bool allOpened = true;
  for (const std::string& path : files) {
    ifclib::OpenOptions options;
    options.threads = threads;
    // Without a size (a missing file) there is nothing to divide: 0 MB, so 0 MB/s.
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    const double mb = ec ? 0.0 : static_cast<double>(bytes) / (1024.0 * 1024.0);
    const auto start = std::chrono::steady_clock::now();
    auto file = ifclib::File::open(path, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = static_cast<double>(platform::peakResidentBytes()) / (1024.0 * 1024.0);
    const unsigned used = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    std::string line = "file=" + path + " status=" + base::formatInt(static_cast<int>(file->status())) +
                       " instances=" + base::formatInt(static_cast<std::int64_t>(file->size())) +
                       " mb=" + base::formatFixed(mb, 2) + " seconds=" + base::formatFixed(seconds, 4) +
                       " mb_per_s=" + base::formatFixed(seconds > 0 ? mb / seconds : 0.0, 1) +
                       " peak_rss_mb=" + base::formatFixed(peak, 1) + " threads=" + base::formatInt(used);
    if (digest) line += " digest=" + modelDigest(*file);
    line += "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    if (static_cast<int>(file->status()) != 0) allOpened = false;
  }
  return allOpened ? 0 : 1;
}
