// Entity lookup by upper-case STEP name, as the reader does for every instance, against a
// binary search over the same names (the baseline). Run by hand: ./ifclib_schema_bench
#include "ifclib/schema/schema.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using ifclib::schema::EntityDef;

std::vector<std::string> upperNames(const ifclib::schema::Schema& schema) {
  std::vector<std::string> names;
  for (const EntityDef& e : schema.entities()) {
    std::string n(e.name);
    for (char& c : n)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(n);
  }
  return names;
}

void entityByHash(benchmark::State& state) {
  const auto& schema = ifclib::schema::ifc4();
  const std::vector<std::string> names = upperNames(schema);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(schema.entity(names[i]));
    i = (i + 1) % names.size();
  }
}
BENCHMARK(entityByHash);

void entityByBinarySearch(benchmark::State& state) {
  const auto& schema = ifclib::schema::ifc4();
  const std::vector<std::string> names = upperNames(schema);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::lower_bound(sorted.begin(), sorted.end(), names[i]));
    i = (i + 1) % names.size();
  }
}
BENCHMARK(entityByBinarySearch);

} // namespace

BENCHMARK_MAIN();
