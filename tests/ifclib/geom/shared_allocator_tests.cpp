#include <gtest/gtest.h>

#include <Geom_CartesianPoint.hxx>
#include <NCollection_BaseAllocator.hxx>
#include <NCollection_List.hxx>

#include <atomic>
#include <thread>
#include <vector>

#include "ifclib/geom/kernel/shared_allocator.h"
#include "ifclib/geom/process_setup.h"

namespace {

using ifclib::geom::kernel::sharedAllocatorUncounted;

std::atomic<int> liveProbes{0};

class Probe : public Standard_Transient {
public:
  Probe() { ++liveProbes; }
  ~Probe() override { --liveProbes; }
};

// The layer is switched on as a program switches it on, once at start-up.
class SharedAllocator : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ifclib::geom::setUpProcess(); }
};

TEST_F(SharedAllocator, IsLeftUncountedInThisProcess) {
  ASSERT_TRUE(sharedAllocatorUncounted());
  ifclib::geom::setUpProcess();  // a second call changes nothing
  ASSERT_TRUE(sharedAllocatorUncounted());
  const Handle(NCollection_BaseAllocator)& shared = NCollection_BaseAllocator::CommonBaseAllocator();
  const Standard_Integer before = shared->GetRefCount();
  {
    NCollection_List<int> list; // takes a handle to the shared allocator
    list.Append(1);
    EXPECT_EQ(shared->GetRefCount(), before);
  }
  EXPECT_EQ(shared->GetRefCount(), before);
}

TEST_F(SharedAllocator, OtherObjectsAreCountedAndFreedAcrossThreads) {
  {
    Handle(Probe) probe = new Probe;
    EXPECT_EQ(probe->GetRefCount(), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([probe, t] {
        for (int i = 0; i < 20000; ++i) {
          Handle(Probe) copy = probe;
          Handle(Geom_CartesianPoint) point = new Geom_CartesianPoint(i, t, 0);
        }
      });
    for (std::thread& t : threads)
      t.join();
    EXPECT_EQ(probe->GetRefCount(), 1);
    EXPECT_EQ(liveProbes.load(), 1);
  }
  EXPECT_EQ(liveProbes.load(), 0);
}

} // namespace
