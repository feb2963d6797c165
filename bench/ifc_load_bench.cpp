// Runs the whole IFC load pipeline on files and reports what it produced and how fast: one line
// per file,
//   file=... ok=0|1 listed=... on_screen=... triangles=... draw_groups=... storeys=... seconds=...
//   parse_s=... extract_s=... peak_rss_mb=... workers=... mode=... [error="..."]
// Usage: ifc-load-bench [--workers N] [--mode internal|outer] [--detail] [--digest] FILE...
// --detail appends the handoff's stage and detail durations (milliseconds) to each line: wall
// times of the stages (list, storey, iterator, assemble, post, type_index, product_loop, merge,
// merge_prep = the parallel crease split written into the groups, concat = the planning and group
// boxes around it, merge_buffers = the groups' storage made and faulted in before the split) and
// per-product sums over the worker threads (copy, appearance, properties, sanitize).
// --digest appends digest=<hex>, an FNV-1a hash of the draw groups (keys, members, vertex and
// index bytes) and the scene origin, computed after the timing; equal digests across modes,
// worker counts and builds mean the same handoff geometry.
// The load options come from the environment as for any load (STELVANE2_IFC_TYPE_FILTER, the
// caps, the deflections); --workers and --mode set STELVANE2_IFC_WORKERS and
// STELVANE2_IFC_ITERATOR_MODE for the run. The "[ifc] " log goes to standard error.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/ifc_log.h"
#include "base/numtext.h"
#include "ifc/common/load_options.h"
#include "ifc/pipeline/load_pipeline.h"
#include "platform/huge_page_heap.h"
#include "platform/process_environment.h"
#include "platform/process_memory.h"

namespace {

int usage() {
  std::fputs("usage: ifc-load-bench [--workers N] [--mode internal|outer] [--detail] [--digest] FILE...\n", stderr);
  return 2;
}

std::string lastLine(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("[ifc] ", 0) == 0) line.erase(0, 6);
  return line;
}

struct Fnv1a {
  std::uint64_t value = 14695981039346656037ull;
  void add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
  }
  void add(const std::string& text) {
    const std::uint64_t size = text.size();
    add(&size, sizeof size);
    add(text.data(), text.size());
  }
};

// Members are hashed in ascending express id, whatever the map's order.
std::string handoffDigest(const ifc::IfcLoadHandoff& h) {
  Fnv1a hash;
  hash.add(h.sceneOriginPrecise.data(), sizeof(double) * 3);
  for (const mesh::DrawGroup& group : h.drawGroups) {
    hash.add(group.storeyKey);
    hash.add(group.ifcType);
    std::vector<std::int32_t> ids;
    for (const auto& [id, ref] : group.members) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (std::int32_t id : ids) {
      hash.add(&id, sizeof id);
      hash.add(group.members.at(id).globalId);
    }
    hash.add(group.vertices.data(), group.vertices.size() * sizeof(mesh::MeshVertex));
    hash.add(group.indices.data(), group.indices.size() * sizeof(std::uint32_t));
    hash.add(&group.bounds, sizeof group.bounds);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash.value));
  return text;
}

int runBench(int argc, char** argv) {
  std::vector<std::string> files;
  bool detail = false;
  bool digest = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--detail") {
      detail = true;
    } else if (arg == "--digest") {
      digest = true;
    } else if (arg == "--workers" && i + 1 < argc) {
      setenv("STELVANE2_IFC_WORKERS", argv[++i], 1);
    } else if (arg == "--mode" && i + 1 < argc) {
      const std::string mode = argv[++i];
      if (mode != "internal" && mode != "outer") return usage();
      setenv("STELVANE2_IFC_ITERATOR_MODE", mode.c_str(), 1);
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return usage();

  std::mutex lastMutex;
  std::string lastWarning;
  base::ScopedIfcLogSink sink([&](base::IfcLogLevel level, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (level == base::IfcLogLevel::Warning) {
      std::lock_guard<std::mutex> lock(lastMutex);
      lastWarning = lastLine(line);
    }
  });

  int failures = 0;
  for (const std::string& file : files) {
    {
      std::lock_guard<std::mutex> lock(lastMutex);
      lastWarning.clear();
    }
    // The program's own set-up, so that the figures are the program's.
    const platform::ProcessEnvironment environment;
    ifc::LoadOptions options = ifc::readLoadOptions(environment);
    options.process.releaseFreeHeap = platform::releaseFreeHeap;
    options.process.makeRoomFor = platform::makeRoomFor;
    options.process.keepFreedHeap = platform::keepFreedHeapForReuse;
    const int workers = ifc::readWorkerCount(environment);
    const char* mode = ifc::readIteratorMode(environment) == ifc::IteratorMode::Internal ? "internal" : "outer";
    const auto start = std::chrono::steady_clock::now();
    std::optional<ifc::IfcLoadHandoff> handoff;
    std::string error;
    try {
      handoff = ifc::runIfcLoadPipeline(file, options, nullptr, nullptr);
      if (!handoff) {
        std::lock_guard<std::mutex> lock(lastMutex);
        error = lastWarning.empty() ? "IFC load failed: " + file : lastWarning;
      }
    } catch (const std::exception& e) {
      error = std::string("IFC load failed: ") + e.what();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::uint64_t onScreen = 0, triangles = 0;
    if (handoff) {
      for (const mesh::DrawGroup& group : handoff->drawGroups) {
        onScreen += group.members.size();
        triangles += group.indices.size() / 3;
      }
    }
    std::string out = "file=" + file + " ok=" + (handoff ? "1" : "0");
    out += " listed=" + base::formatInt(handoff ? static_cast<std::int64_t>(handoff->listedProducts) : 0);
    out += " on_screen=" + base::formatInt(static_cast<std::int64_t>(onScreen));
    out += " triangles=" + base::formatInt(static_cast<std::int64_t>(triangles));
    out += " draw_groups=" + base::formatInt(handoff ? static_cast<std::int64_t>(handoff->drawGroups.size()) : 0);
    out += " storeys=" + base::formatInt(handoff ? static_cast<std::int64_t>(handoff->storeys.size()) : 0);
    out += " seconds=" + base::formatFixed(seconds, 3);
    out += " parse_s=" + base::formatFixed(handoff ? handoff->timings.parseMs / 1000.0 : 0.0, 3);
    out += " extract_s=" + base::formatFixed(handoff ? handoff->timings.extractMs / 1000.0 : 0.0, 3);
    const std::uint64_t peak = handoff ? handoff->peakRssBytes : platform::peakResidentBytes();
    out += " peak_rss_mb=" + base::formatFixed(static_cast<double>(peak) / (1024.0 * 1024.0), 1);
    out += " workers=" + base::formatInt(workers);
    out += std::string(" mode=") + mode;
    if (handoff && detail) {
      const ifc::LoadTimings& h = handoff->timings;
      const std::pair<const char*, double> fields[] = {
          {"list", h.listMs},           {"storey", h.storeyMs},         {"iterator", h.iteratorMs},
          {"conversion", h.conversionMs}, {"copy", h.copyMs},           {"assemble", h.assembleMs},
          {"appearance_index", h.appearanceIndexMs}, {"appearance", h.appearanceMs},
          {"properties", h.propertiesMs}, {"sanitize", h.sanitizeMs},   {"merge", h.mergeMs},
          {"merge_prep", h.mergePrepMs}, {"concat", h.concatMs}, {"merge_buffers", h.mergeBufferMs},
          {"post", h.postMs},
          {"type_index", h.typeIndexMs}, {"product_loop", h.productLoopMs}};
      for (const auto& [name, ms] : fields) out += std::string(" ") + name + "_ms=" + base::formatFixed(ms, 1);
    }
    if (handoff && digest) out += " digest=" + handoffDigest(*handoff);
    if (!handoff) {
      out += " error=\"" + error + "\"";
      ++failures;
    }
    out += "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  platform::restartWithHugePageHeap(argv);
  platform::keepFreedHeapForReuse();
  try {
    return runBench(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
