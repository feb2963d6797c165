// The model is read by many threads at once without locks: every thread must see exactly what a
// single reader sees. Also run under ThreadSanitizer (-DSTELVANE2_SANITIZE=thread).
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fnv1a.h"
#include "ifclib/model/file.h"
#include "ifclib/model/warnings.h"
#include "ifclib/schema/schema.h"
#include "support/samples.h"

namespace {

// Everything a reader can ask of instances [begin, end) with the given stride, folded into one
// number: each attribute's STEP text and each inverse's ids.
std::uint64_t digest(const ifclib::File& file, std::size_t first, std::size_t stride) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::string_view s) { h = (h ^ base::fnv1a64(s)) * 1099511628211ull; };
  for (std::size_t i = first; i < file.size(); i += stride) {
    const ifclib::Entity e = file.at(i);
    mix(e.typeName());
    for (std::size_t a = 0; a < e.attributeCount(); ++a) mix(e.get(a).toStep());
    if (const auto* decl = e.declaration()) {
      for (const auto& inv : decl->inverses) {
        for (const ifclib::Entity& r : e.inverse(inv.name)) mix(std::to_string(r.id()));
      }
    }
  }
  return h;
}

std::filesystem::path modelPath() {
  const auto samples = testsupport::samplesDir();
  if (!samples.empty() && std::filesystem::exists(samples / "ifc2x3-revit2013-jesse.ifc"))
    return samples / "ifc2x3-revit2013-jesse.ifc";
  return testsupport::fixturesDir() / "ifc" / "ifc4-model.ifc";
}

TEST(ConcurrentReaders, SeeWhatOneReaderSees) {
  ifclib::setWarningSink([](std::string_view) {});
  auto file = ifclib::File::open(modelPath());
  ifclib::setWarningSink({});
  ASSERT_TRUE(file->good()) << file->error().message;
  constexpr std::size_t kThreads = 4;
  std::vector<std::uint64_t> expected(kThreads);
  for (std::size_t t = 0; t < kThreads; ++t) expected[t] = digest(*file, t, kThreads);

  std::vector<std::uint64_t> seen(kThreads * 2);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (std::size_t t = 0; t < kThreads * 2; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < static_cast<int>(kThreads * 2)) std::this_thread::yield();
      // Two threads per slice, so every instance is read by two threads at the same time.
      seen[t] = digest(*file, t % kThreads, kThreads);
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < kThreads * 2; ++t) EXPECT_EQ(seen[t], expected[t % kThreads]) << "thread " << t;
}

TEST(ConcurrentReaders, ParallelOpenGivesTheSameModelAsASequentialOne) {
  ifclib::setWarningSink([](std::string_view) {});
  ifclib::OpenOptions one, many;
  one.threads = 1;
  many.threads = 8;
  auto a = ifclib::File::open(modelPath(), one);
  auto b = ifclib::File::open(modelPath(), many);
  ifclib::setWarningSink({});
  ASSERT_TRUE(a->good());
  ASSERT_TRUE(b->good());
  ASSERT_EQ(a->size(), b->size());
  EXPECT_EQ(digest(*a, 0, 1), digest(*b, 0, 1));
}

} // namespace
