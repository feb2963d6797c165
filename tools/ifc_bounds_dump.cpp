// Tessellates whole IFC files through the geometry iterator and writes the world bounds of every
// product that receives geometry into one bounds file (the format is in product_bounds.h): the
// products of all the files, file after file, after one header line. For checking our geometry
// against fixtures whose boxes are known and against an independent reader
// (tests/tools/compare_bounds.py). The iterator runs as in the geometry benchmark, in a process
// set up as the program's, so the boxes are those the benchmark times.
//
// Usage: ifc-bounds-dump [--threads N] [--reuse MODE] --bounds FILE.tsv FILE...
//   --threads   conversion threads (default the hardware's count)
//   --reuse     disabled (default), permissive, cache-shapes or permissive-cache-shapes: the reuse
//               settings as the loader sets them for that mode
//   --bounds    the bounds file to write (replaced)
// Exits 0 when every file was written, 1 when a file could not be opened (its line on standard
// error, the others written), 2 on a bad command line, 3 when the bounds file cannot be written,
// 4 on any other error.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ifc_log.h"
#include "base/numtext.h"
#include "ifclib/geom/iterator/geometry_iterator.h"
#include "ifclib/model/file.h"
#include "platform/huge_page_heap.h"
#include "platform/process_memory.h"
#include "product_bounds.h"

namespace {

int usage() {
  std::fputs("usage: ifc-bounds-dump [--threads N] [--reuse MODE] --bounds FILE.tsv FILE...\n", stderr);
  return 2;
}

toolsupport::BoundsByProduct boundsOf(const ifclib::File& file, int threads, toolsupport::ShapeReuse reuse) {
  ifclib::geom::GeometryIterator it(toolsupport::boundsSettings(reuse), file, toolsupport::everyProduct(file),
                                    threads);
  toolsupport::BoundsByProduct bounds;
  if (it.initialize())
    for (const ifclib::geom::Element* e = it.get(); e; e = it.next())
      toolsupport::addElement(*e, bounds);
  return bounds;
}

int run(int argc, char** argv) {
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  toolsupport::ShapeReuse reuse;
  std::string boundsPath;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      const auto n = base::parseInt32(argv[++i]);
      if (!n || *n < 1)
        return usage();
      threads = *n;
    } else if (arg == "--reuse" && i + 1 < argc) {
      const std::optional<toolsupport::ShapeReuse> mode = toolsupport::shapeReuseOf(argv[++i]);
      if (!mode)
        return usage();
      reuse = *mode;
    } else if (arg == "--bounds" && i + 1 < argc) {
      boundsPath = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty() || boundsPath.empty())
    return usage();

  std::ofstream out(boundsPath, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "Error: cannot write %s\n", boundsPath.c_str());
    return 3;
  }
  toolsupport::writeBoundsHeader(out);
  int status = 0;
  for (const std::string& path : files) {
    const auto file = ifclib::File::open(path);
    if (!file->good()) {
      std::fprintf(stderr, "file=%s status=%d\n", path.c_str(), static_cast<int>(file->status()));
      base::logIfcWarning(ifclib::describeOpenError(*file));
      status = 1;
      continue;
    }
    toolsupport::writeBoundsLines(out, *file, boundsOf(*file, threads, reuse));
  }
  out.flush();
  if (!out) {
    std::fprintf(stderr, "Error: cannot write %s\n", boundsPath.c_str());
    return 3;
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
