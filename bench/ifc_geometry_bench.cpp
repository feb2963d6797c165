// Tessellates whole IFC files through the geometry iterator and reports how fast: one line per
// file and thread count,
//   file=... products=... body_products=... with_geometry=... partial=... triangles=... errors=...
//   seconds=... threads=... peak_rss_mb=...
// body_products: products with a body representation of a model context (those the iterator
// plans tasks for); with_geometry: those that yielded an element; partial: those of them with a
// failure, shown without some of their items (or uncut); errors: products with a conversion
// failure; seconds: initialize through the last element (the open is not counted);
// then products/s and triangles/s, the conversion time by stage summed over the threads, and the
// longest wait for one element with the product it delivered (with one thread: the slowest task).
//
// The per-product bounds of these runs are written by the bounds dump (tools/ifc_bounds_dump.cpp),
// which runs the iterator with the same settings (tools/product_bounds.h).
//
// Usage: ifc-geometry-bench [--threads N[,M...]] [--reuse MODE] [--verbose] FILE...
//   --threads   thread counts to run each file with (default 1 and the hardware's count)
//   --reuse     disabled (default), permissive, cache-shapes or permissive-cache-shapes: the reuse
//               settings as the loader sets them for that mode
//   --verbose   also list the twelve longest waits for one element with their products, the
//               failing products with their entity types and reasons, the partial ones and those
//               that yielded nothing
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/numtext.h"
#include "ifclib/geom/iterator/geometry_iterator.h"
#include "ifclib/model/file.h"
#include "ifclib/model/warnings.h"
#include "platform/huge_page_heap.h"
#include "platform/process_memory.h"
#include "tools/product_bounds.h"

namespace {

struct RunResult {
  std::string line;
  toolsupport::BoundsByProduct bounds;
  std::vector<std::string> verbose;
};

RunResult runFile(const ifclib::File& file, const std::string& name, int threads, toolsupport::ShapeReuse reuse) {
  ifclib::geom::ProductFilter filter = toolsupport::everyProduct(file);
  const std::size_t products = filter.include.size();
  const ifclib::geom::Settings settings = toolsupport::boundsSettings(reuse);

  RunResult out;
  const auto t0 = std::chrono::steady_clock::now();
  ifclib::geom::GeometryIterator it(settings, file, std::move(filter), threads);
  std::size_t triangles = 0;
  // The longest wait for one element on this thread: with one thread, the slowest conversion task.
  double slowest = 0.0;
  std::int32_t slowestProduct = 0;
  std::vector<std::pair<double, std::int32_t>> waits;
  auto waitSince = std::chrono::steady_clock::now();
  if (it.initialize()) {
    for (const ifclib::geom::Element* e = it.get(); e; e = it.next()) {
      const auto now = std::chrono::steady_clock::now();
      const double wait = std::chrono::duration<double>(now - waitSince).count();
      if (wait > slowest) {
        slowest = wait;
        slowestProduct = e->productId;
      }
      waits.emplace_back(wait, e->productId);
      triangles += e->faces.size() / 3;
      toolsupport::addElement(*e, out.bounds);
      waitSince = std::chrono::steady_clock::now();
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const ifclib::geom::GeometryIterator::StageSeconds stages = it.stageSeconds();

  // The longest waits, longest first: with one thread, where the conversion time went.
  std::sort(waits.begin(), waits.end(), std::greater<>());
  for (std::size_t i = 0; i < std::min<std::size_t>(waits.size(), 12); ++i)
    out.verbose.push_back("  slow product=#" + std::to_string(waits[i].second) + " type=" +
                          std::string(file.byId(waits[i].second).typeName()) +
                          " seconds=" + base::formatFixed(waits[i].first, 3));

  std::set<std::int32_t> body;
  for (std::size_t t = 0; t < it.taskCount(); ++t)
    for (std::int32_t p : it.taskProducts(t))
      body.insert(p);
  std::set<std::int32_t> failed;
  for (const auto& f : it.failures()) {
    failed.insert(f.productId);
    out.verbose.push_back("  failure product=#" + std::to_string(f.productId) + " type=" +
                          std::string(file.byId(f.productId).typeName()) + " item=#" + std::to_string(f.item) +
                          " item_type=" + f.entityType + " reason=" + f.reason);
  }
  std::size_t partial = 0;
  for (std::int32_t p : failed)
    if (out.bounds.count(p)) {
      ++partial;
      out.verbose.push_back("  partial product=#" + std::to_string(p) + " type=" + std::string(file.byId(p).typeName()));
    }
  for (std::int32_t p : body)
    if (!out.bounds.count(p))
      out.verbose.push_back("  no_geometry product=#" + std::to_string(p) + " type=" +
                            std::string(file.byId(p).typeName()));

  const double peak = static_cast<double>(platform::peakResidentBytes()) / (1024.0 * 1024.0);
  out.line = "file=" + name + " products=" + std::to_string(products) + " body_products=" +
             std::to_string(body.size()) + " with_geometry=" + std::to_string(out.bounds.size()) +
             " partial=" + std::to_string(partial) + " triangles=" + std::to_string(triangles) +
             " errors=" + std::to_string(failed.size()) +
             " seconds=" + base::formatFixed(seconds, 3) + " threads=" + std::to_string(threads) +
             " peak_rss_mb=" + base::formatFixed(peak, 1) + " products_per_s=" +
             base::formatFixed(seconds > 0 ? static_cast<double>(out.bounds.size()) / seconds : 0.0, 1) +
             " triangles_per_s=" + base::formatFixed(seconds > 0 ? static_cast<double>(triangles) / seconds : 0.0, 0) +
             " cpu_interpretation_s=" + base::formatFixed(stages.interpretation, 3) +
             " cpu_booleans_s=" + base::formatFixed(stages.booleans, 3) +
             " cpu_meshing_s=" + base::formatFixed(stages.meshing, 3) + " slowest_s=" + base::formatFixed(slowest, 3) +
             " slowest_product=#" + std::to_string(slowestProduct);
  return out;
}

int usage() {
  std::fputs("usage: ifc-geometry-bench [--threads N[,M...]] [--reuse MODE] [--verbose] FILE...\n", stderr);
  return 2;
}

int run(int argc, char** argv) {
  std::vector<int> threadCounts;
  toolsupport::ShapeReuse reuse;
  bool verbose = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      std::string list = argv[++i];
      std::size_t pos = 0;
      while (pos <= list.size()) {
        const std::size_t comma = std::min(list.find(',', pos), list.size());
        const auto n = base::parseInt32(std::string_view(list).substr(pos, comma - pos));
        if (!n || *n < 1)
          return usage();
        threadCounts.push_back(*n);
        pos = comma + 1;
      }
    } else if (arg == "--reuse" && i + 1 < argc) {
      const std::optional<toolsupport::ShapeReuse> mode = toolsupport::shapeReuseOf(argv[++i]);
      if (!mode)
        return usage();
      reuse = *mode;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty())
    return usage();
  if (threadCounts.empty())
    threadCounts = {1, static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))};

  int status = 0;
  for (const std::string& path : files) {
    const auto file = ifclib::File::open(path);
    if (!file->good()) {
      std::printf("file=%s status=%d\n", path.c_str(), static_cast<int>(file->status()));
      status = 1;
      continue;
    }
    RunResult last;
    for (int threads : threadCounts) {
      last = runFile(*file, path, threads, reuse);
      std::printf("%s\n", last.line.c_str());
      std::fflush(stdout);
    }
    if (verbose)
      for (const std::string& v : last.verbose)
        std::printf("%s\n", v.c_str());
  }
  return status;
}

} // namespace

int main(int argc, char** argv) {
  platform::restartWithHugePageHeap(argv);
  platform::keepFreedHeapForReuse();
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 4;
  }
}
