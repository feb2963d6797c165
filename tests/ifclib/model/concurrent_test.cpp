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

// A model large enough for every indexing pass to split across workers and buckets, its ids
// written out of order: the inverses must be exactly the references the text holds, in
// ascending id, with one thread and with eight. Scaled up, the ids are too sparse for the rank
// table and the instance table is sorted by key instead.
TEST(ParallelOpen, ShuffledIdsGiveTheInversesTheTextHolds) {
  constexpr int kProxies = 90000, kRelations = 30000;
  auto proxyId = [](int k) { return 1 + (k * 7919) % kProxies; };
  auto relating = [](int r) { return (r * 3) % kProxies + 1; };
  auto relatedA = [](int r) { return (r * 5 + 1) % kProxies + 1; };
  auto relatedB = [](int r) { return (r * 11 + 2) % kProxies + 1; };
  std::vector<std::vector<int>> decomposedBy(kProxies + 1), decomposes(kProxies + 1);
  for (int r = 0; r < kRelations; ++r) {
    decomposedBy[relating(r)].push_back(kProxies + 1 + r);
    decomposes[relatedA(r)].push_back(kProxies + 1 + r);
    decomposes[relatedB(r)].push_back(kProxies + 1 + r);
  }
  ifclib::setWarningSink([](std::string_view) {});
  for (const int scale : {1, 17011}) {
    SCOPED_TRACE(scale);
    auto ref = [&](int id) { return '#' + std::to_string(static_cast<std::int64_t>(id) * scale); };
    std::string text = "ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1');FILE_NAME('','',(''),(''),'','','');"
                       "FILE_SCHEMA(('IFC4'));ENDSEC;DATA;\n";
    for (int k = 0, r = 0; k < kProxies; ++k) {
      text += ref(proxyId(k)) + "=IFCBUILDINGELEMENTPROXY('p',$,'" + std::to_string(k) + "',$,$,$,$,$,$);\n";
      if (k % 3 == 2 && r < kRelations) {
        text += ref(kProxies + 1 + r) + "=IFCRELAGGREGATES('r',$,$,$," + ref(relating(r)) + ",(" + ref(relatedA(r)) +
                "," + ref(relatedB(r)) + "));\n";
        ++r;
      }
    }
    const std::string data = text;
    text += "ENDSEC;END-ISO-10303-21;";
    // Base ids, as the relations above were written.
    auto ids = [&](const std::vector<ifclib::Entity>& entities) {
      std::vector<int> out;
      for (const ifclib::Entity& e : entities) out.push_back(static_cast<int>(e.id() / scale));
      return out;
    };
    std::uint64_t first = 0;
    for (const unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(threads);
      ifclib::OpenOptions options;
      options.threads = threads;
      auto file = ifclib::File::openBuffer(text, options);
      ASSERT_TRUE(file->good()) << file->error().message;
      ASSERT_EQ(file->size(), static_cast<std::size_t>(kProxies + kRelations));
      for (int id = 1; id <= kProxies; ++id) {
        const ifclib::Entity proxy = file->byId(static_cast<std::int64_t>(id) * scale);
        ASSERT_EQ(proxy.index(), static_cast<std::size_t>(id - 1));
        ASSERT_EQ(ids(proxy.inverse("IsDecomposedBy")), decomposedBy[id]) << "#" << id;
        ASSERT_EQ(ids(proxy.inverse("Decomposes")), decomposes[id]) << "#" << id;
      }
      EXPECT_EQ(file->instancesOfType("IfcRelAggregates").size(), static_cast<std::size_t>(kRelations));
      const std::uint64_t d = digest(*file, 0, 1);
      if (threads == 1) first = d;
      EXPECT_EQ(d, first);

      // Two ids defined twice: the smaller one is reported, at its second definition.
      const std::string twice = data + ref(70001) + "=IFCBUILDINGELEMENTPROXY('x',$,$,$,$,$,$,$,$);\n" + ref(501) +
                                "=IFCBUILDINGELEMENTPROXY('y',$,$,$,$,$,$,$,$);\nENDSEC;END-ISO-10303-21;";
      auto bad = ifclib::File::openBuffer(twice, options);
      EXPECT_EQ(bad->status(), ifclib::OpenStatus::InvalidSyntax);
      EXPECT_EQ(bad->error().message, "duplicate instance id " + ref(501));
      EXPECT_EQ(twice.substr(bad->error().offset, ref(501).size() + 1), ref(501) + "=");
      EXPECT_GT(bad->error().offset, data.size());
    }
  }
  ifclib::setWarningSink({});
}

} // namespace
