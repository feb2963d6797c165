// libFuzzer target: File::openBuffer over arbitrary bytes, then the geometry of every product of
// whatever opened, converted on the calling thread as the load converts it (product frame,
// welded vertices), so the placements, curves, profiles, items, cuts and the kernel run over
// fuzzed models. Each delivered element must keep the iterator's invariants; a broken one
// aborts. Warnings are dropped.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ifclib/geom/iterator/geometry_iterator.h"
#include "ifclib/model/file.h"
#include "ifclib/model/warnings.h"
#include "platform/process_memory.h"

namespace {

// The invariants geometry_iterator.h states for a delivered element.
void checkElement(const ifclib::geom::Element& e) {
  const std::size_t points = e.vertices.size() / 3;
  if (e.vertices.size() % 3 != 0 || points == 0) std::abort();
  if (e.faces.empty() || e.faces.size() % 3 != 0) std::abort();
  for (const int f : e.faces) {
    if (f < 0 || static_cast<std::size_t>(f) >= points) std::abort();
  }
  if (!e.normals.empty() && e.normals.size() != e.vertices.size()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    platform::keepFreedHeapForReuse();
    ifclib::setWarningSink([](std::string_view) {});
    return true;
  }();
  (void)ready;
  ifclib::OpenOptions options;
  options.threads = 1;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = ifclib::File::openBuffer(text, options);
  if (!file->good()) return 0;

  ifclib::geom::ProductFilter filter;
  for (const ifclib::Entity& product : file->instancesOfType("IfcProduct")) filter.include.insert(product.id());
  if (filter.include.empty()) return 0;
  ifclib::geom::Settings settings;
  settings.set("use-world-coords", false);
  settings.set("weld-vertices", true);
  ifclib::geom::GeometryIterator it(settings, *file, filter, 1);
  if (!it.initialize()) return 0;
  for (const ifclib::geom::Element* e = it.get(); e; e = it.next()) checkElement(*e);
  return 0;
}
