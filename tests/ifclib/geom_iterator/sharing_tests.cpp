// A product's items shared across the iterator's threads: the turns that bound them, and the
// elements they make, which must be those of one thread, in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ifclib/geom/iterator/internal/nesting_path.h"
#include "ifclib/geom/iterator/internal/thread_turns.h"
#include "iterator_test_util.h"

namespace {

using namespace itertest;
using ifclib::geom::detail::NestingPath;
using ifclib::geom::detail::ThreadTurns;
using namespace std::chrono_literals;

// Counts the bodies running at once and the threads they ran on.
struct Concurrency {
  // Guards running, peak and threads while items run; the tests read them without it only after
  // share has returned.
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int peak = 0;
  std::set<std::thread::id> threads;

  void enter() {
    std::lock_guard lock(mutex);
    peak = std::max(peak, ++running);
    threads.insert(std::this_thread::get_id());
    changed.notify_all();
  }
  void leave() {
    std::lock_guard lock(mutex);
    --running;
  }
  // Waits (at most a bound far above any scheduling delay) until `n` bodies have run at once.
  bool waitForPeak(int n) {
    // The peak is tested, not the running count, so a body that has already left still counts. A
    // peak reached before the call returns at once, and a timeout gives false.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return peak >= n; });
  }
};

TEST(ThreadTurns, SharedItemsRunOnTheFreeTurnsOnlyAndEachOnce) {
  struct Case {
    int threads;
    int heldElsewhere;  // turns other workers hold throughout
    int expectedPeak;   // the caller's turn and the free ones
  };
  // Eight turns with five held leave three, the caller's and two free ones, so the third case
  // expects a peak of 3.
  for (const Case c : {Case{4, 0, 4}, Case{4, 2, 2}, Case{8, 5, 3}, Case{2, 0, 2}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.heldElsewhere << " held");
    ThreadTurns turns(c.threads, 0ns);
    for (int i = 0; i < c.heldElsewhere; ++i)
      turns.take();
    turns.take();  // the caller's
    constexpr std::size_t kItems = 40;
    // One counter for each item, so that an item skipped (0) and one run twice (2) both fail
    // below, which a single total could hide.
    std::vector<std::atomic<int>> runs(kItems);
    Concurrency seen;
    turns.share(kItems, [&](std::size_t i) {
      seen.enter();
      // The first items wait for the budget to fill, so that the peak is reached whatever the
      // scheduling; the rest only take a little time.
      if (i < static_cast<std::size_t>(c.expectedPeak))
        (void)seen.waitForPeak(c.expectedPeak);
      else
        std::this_thread::sleep_for(200us);
      runs[i].fetch_add(1);
      seen.leave();
    });
    turns.give();
    for (int i = 0; i < c.heldElsewhere; ++i)
      turns.give();
    for (std::size_t i = 0; i < kItems; ++i)
      EXPECT_EQ(runs[i].load(), 1) << "item " << i;
    // Equality checks both sides: a lower peak means a free turn stayed unused, a higher one that
    // a held turn was used.
    EXPECT_EQ(seen.peak, c.expectedPeak);
  }
}

// No turn is free when the share begins, so a second body can only run on the turn that item 0
// gives back.
TEST(ThreadTurns, ATurnGivenBackWhileItemsRunJoinsTheShare) {
  ThreadTurns turns(2, 0ns);
  turns.take();  // the caller's
  turns.take();  // a worker's, which ends its task while the caller's items run
  Concurrency seen;
  bool joined = false;
  turns.share(4, [&](std::size_t i) {
    seen.enter();
    if (i == 0) {
      // Must come before the wait: until this turn is free no other item can start, and the wait
      // would run to its bound.
      turns.give();
      joined = seen.waitForPeak(2);
    }
    seen.leave();
  });
  turns.give();
  EXPECT_TRUE(joined);
  EXPECT_EQ(seen.peak, 2);
}

TEST(ThreadTurns, ShortItemsStayOnTheCallerAndOneTurnSharesNothing) {
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    // With one turn nothing is shared; with eight, items that end before `alone` never leave
    // the caller.
    ThreadTurns turns(threads, threads == 1 ? 0ns : std::chrono::nanoseconds(1h));
    turns.take();
    std::vector<std::size_t> order;
    const std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
    turns.share(16, [&](std::size_t i) {
      order.push_back(i);
      elsewhere |= std::this_thread::get_id() != caller;
    });
    turns.give();
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(order.size(), 16u);
    // The size check before this one is needed because an empty vector counts as sorted too.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  }
}

TEST(ThreadTurns, SharedThreadsStartOnTheCallersNestingPath) {
  auto file = openFixture("items.ifc");
  const std::vector<ifclib::Entity> products = file->instancesOfType("IfcProduct");
  ASSERT_FALSE(products.empty());
  const ifclib::Entity outer = products.front();
  ThreadTurns turns(4, 0ns);
  turns.take();
  NestingPath::current().push(outer);
  std::atomic<int> onPath{0};
  Concurrency seen;
  turns.share(12, [&](std::size_t i) {
    seen.enter();
    // The first two items wait for each other, so that at least two threads take part; without
    // this the caller might run all twelve and prove nothing about the others.
    if (i < 2)
      (void)seen.waitForPeak(2);
    // The depth is checked as well, so a path that holds the entity twice, or other entries beside
    // it, does not count.
    if (NestingPath::current().contains(outer) && NestingPath::current().depth() == 1)
      onPath.fetch_add(1);
    seen.leave();
  });
  // Undoes the push, so that a later test on this thread does not start on a path that still holds
  // the entity.
  NestingPath::current().pop();
  turns.give();
  EXPECT_EQ(onPath.load(), 12);
  EXPECT_GE(seen.threads.size(), 2u);
}

TEST(ThreadTurns, AnItemsExceptionReachesTheCallerAfterTheOthersEnd) {
  ThreadTurns turns(4, 0ns);
  turns.take();
  std::atomic<int> ran{0};
  EXPECT_THROW(turns.share(64,
                           [&](std::size_t i) {
                             ran.fetch_add(1);
                             if (i == 5)
                               throw std::runtime_error("item 5");
                           }),
               std::runtime_error);
  // The caller's turn is still taken after share throws, so it is given back here, before all four
  // are counted.
  turns.give();
  // Items 0 to 5 make six, with item 5 counted before it throws. The bound is a lower one, since
  // items not yet started by then need not run.
  EXPECT_GE(ran.load(), 6);
  // Every turn is free again: a budget of four takes four at once.
  for (int i = 0; i < 4; ++i)
    turns.take();
  for (int i = 0; i < 4; ++i)
    turns.give();
}

// A model of one product much larger than the rest: a proxy of many fine spheres and blocks, a
// wall of several layers voided by many cylinders, and small walls beside them.
std::filesystem::path writeLargeProductModel() {
  std::ostringstream out;
  // Generated entities start at #100, clear of the fixed #1 to #10 written first.
  int id = 100;
  out << "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('one large product'),'2;1');\n"
         "FILE_NAME('large.ifc','2026-12-18T00:00:00',(''),(''),'stelvane tests','stelvane','');\n"
         "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
         "#1=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n#2=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
         "#3=IFCUNITASSIGNMENT((#1,#2));\n#4=IFCCARTESIANPOINT((0.,0.,0.));\n#5=IFCAXIS2PLACEMENT3D(#4,$,$);\n"
         "#6=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#5,$);\n"
         "#7=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#6,$,.MODEL_VIEW.,$);\n"
         "#9=IFCPROJECT('0000000000000000000000',$,'fixture',$,$,$,$,(#6),#3);\n"
         "#10=IFCLOCALPLACEMENT($,#5);\n";
  auto placed = [&](double x, double y, double z) {
    const int p = id++;
    out << "#" << p << "=IFCCARTESIANPOINT((" << x << "," << y << "," << z << "));\n";
    const int a = id++;
    out << "#" << a << "=IFCAXIS2PLACEMENT3D(#" << p << ",$,$);\n";
    return a;
  };
  // Puts all the items into one representation, so they form a single product. The tail holds the
  // attributes after the shape, which differ by type; the id returned lets relations name the
  // product.
  auto product = [&](const std::string& type, const std::string& name, const std::vector<int>& items,
                     const std::string& tail) {
    std::string list;
    for (int item : items)
      list += (list.empty() ? "#" : ",#") + std::to_string(item);
    const int rep = id++;
    out << "#" << rep << "=IFCSHAPEREPRESENTATION(#7,'Body','CSG',(" << list << "));\n";
    const int shape = id++;
    out << "#" << shape << "=IFCPRODUCTDEFINITIONSHAPE($,$,(#" << rep << "));\n";
    const int self = id++;
    // The id padded to 21 digits after the G gives 22 characters, the length of a GlobalId, and
    // stays unique: id 103 gives G, 18 zeros and 103.
    out << "#" << self << "=" << type << "('G" << std::string(21 - std::to_string(self).size(), '0') << self
        << "',$,'" << name << "',$,$,#10,#" << shape << tail << ");\n";
    return self;
  };
  std::vector<int> proxyItems;
  for (int i = 0; i < 24; ++i) {
    // Eight to a row, 3 apart: item 10 lies at x = 6, y = 3. The widest sphere has radius 0.72 (i
    // = 22), so no two items touch.
    const int a = placed(3.0 * (i % 8), 3.0 * (i / 8), 0.0);
    const int item = id++;
    if (i % 3 == 2)
      out << "#" << item << "=IFCBLOCK(#" << a << ",1.,2.,0.5);\n";
    else
      out << "#" << item << "=IFCSPHERE(#" << a << "," << 0.5 + 0.01 * i << ");\n";
    proxyItems.push_back(item);
  }
  (void)product("IFCBUILDINGELEMENTPROXY", "proxy", proxyItems, ",$,$");
  std::vector<int> layers;
  for (int i = 0; i < 3; ++i) {
    // Each layer is 0.1 thick and starts where the one before ends, so the wall fills y from 40 to
    // 40.3.
    const int a = placed(0.0, 40.0 + 0.1 * i, 0.0);
    const int item = id++;
    out << "#" << item << "=IFCBLOCK(#" << a << ",20.,0.1,3.);\n";
    layers.push_back(item);
  }
  const int wall = product("IFCWALL", "layered wall", layers, ",$,$");
  for (int i = 0; i < 24; ++i) {
    const int dir = id++;
    out << "#" << dir << "=IFCDIRECTION((0.,1.,0.));\n";
    const int p = id++;
    // Starts 0.1 before the wall and runs 0.5 along y to 40.4, so it pierces all three layers and
    // leaves at the far side. Centres 0.8 apart with a radius of 0.3 keep the holes separate, the
    // last ending at x = 19.2 within the wall's length of 20.
    out << "#" << p << "=IFCCARTESIANPOINT((" << 0.5 + 0.8 * i << ",39.9," << 1.0 + 0.05 * (i % 5) << "));\n";
    const int a = id++;
    out << "#" << a << "=IFCAXIS2PLACEMENT3D(#" << p << ",#" << dir << ",$);\n";
    const int cylinder = id++;
    out << "#" << cylinder << "=IFCRIGHTCIRCULARCYLINDER(#" << a << ",0.5,0.3);\n";
    const int opening = product("IFCOPENINGELEMENT", "hole", {cylinder}, ",$,.OPENING.");
    out << "#" << id++ << "=IFCRELVOIDSELEMENT('V" << std::string(21 - std::to_string(opening).size(), '0') << opening
        << "',$,$,$,#" << wall << ",#" << opening << ");\n";
  }
  for (int i = 0; i < 6; ++i) {
    const int a = placed(30.0 + 2.0 * i, 0.0, 0.0);
    const int item = id++;
    out << "#" << item << "=IFCBLOCK(#" << a << ",1.,0.2,3.);\n";
    (void)product("IFCWALL", "small wall", {item}, ",$,$");
  }
  out << "ENDSEC;\nEND-ISO-10303-21;\n";
  const std::filesystem::path path = std::filesystem::path(testing::TempDir()) / "stelvane-large-product.ifc";
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the path is returned.
  std::ofstream(path) << out.str();
  return path;
}

TEST(GeometrySharing, ALargeProductGivesTheSameElementsInTheSameOrderOnAnyThreadCount) {
  auto file = ifclib::File::open(writeLargeProductModel());
  ASSERT_TRUE(file->good()) << file->error().message;
  std::vector<std::int32_t> ids;
  for (const ifclib::Entity& e : file->instancesOfType("IfcProduct"))
    if (!e.isA("IfcOpeningElement"))
      ids.push_back(e.id());
  {
    const double deflection = 2e-3;
    const RunResult one = run(*file, ids, 1, meshSettings(deflection));
    // One element for each of the eight products: the proxy, the layered wall and the six small
    // ones.
    ASSERT_EQ(one.elements.size(), ids.size());
    EXPECT_FALSE(one.errors);
    for (const int threads : {2, 8}) {
      SCOPED_TRACE(threads);
      const RunResult many = run(*file, ids, threads, meshSettings(deflection));
      ASSERT_EQ(many.elements.size(), one.elements.size());
      for (std::size_t i = 0; i < one.elements.size(); ++i)
        EXPECT_TRUE(serialize(one.elements[i]) == serialize(many.elements[i]))
            << "element " << i << " of product #" << one.elements[i].productId;
      EXPECT_EQ(many.errors, one.errors);
    }
  }
}

TEST(GeometrySamples, LargeProductsGiveTheSameElementsInTheSameOrderOnOneAndEightThreads) {
  STELVANE_REQUIRE_SAMPLES();
  // Each has one product that holds most of the file's work: a bar of many mapped sweeps, a
  // railing of several advanced Breps, a curved wall cut by its windows.
  for (const char* name : {"ifc2x3-tekla21-rebar-mapped.ifc", "ifc4-revit2018-railing.ifc",
                           "ifc2x3-vectorworks12-curved-wall-windows.ifc"}) {
    SCOPED_TRACE(name);
    auto file = ifclib::File::open(testsupport::samplesDir() / name);
    ASSERT_TRUE(file->good());
    const RunResult one = run(*file, allProducts(*file), 1, meshSettings(0.01));
    const RunResult eight = run(*file, allProducts(*file), 8, meshSettings(0.01));
    ASSERT_EQ(one.elements.size(), eight.elements.size());
    for (std::size_t i = 0; i < one.elements.size(); ++i)
      EXPECT_TRUE(serialize(one.elements[i]) == serialize(eight.elements[i])) << "element " << i;
    EXPECT_EQ(one.errors, eight.errors);
    // Failures are compared by position and reason, so a product that fails must do so with the
    // same reason and at the same place in the list.
    ASSERT_EQ(one.failures.size(), eight.failures.size());
    for (std::size_t i = 0; i < one.failures.size(); ++i)
      EXPECT_EQ(one.failures[i].reason, eight.failures[i].reason);
  }
}

} // namespace
