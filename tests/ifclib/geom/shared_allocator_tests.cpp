/*
 * Checks that handles to OpenCASCADE's common allocator leave its reference count alone, while
 * other reference-counted objects are still counted and freed when many threads share them. The
 * allocator case reads the count around a list's lifetime; the other case follows a probe class
 * through a global tally of live instances.
 */
#include <gtest/gtest.h>

#include <Geom_CartesianPoint.hxx>
#include <NCollection_BaseAllocator.hxx>
#include <NCollection_List.hxx>
#include <Standard_Version.hxx>

#include <atomic>
#include <thread>
#include <vector>

#include "ifclib/geom/kernel/shared_allocator.h"

namespace {

using ifclib::geom::kernel::sharedAllocatorUncounted;

std::atomic<int> liveProbes{0};

class Probe : public Standard_Transient {
public:
  Probe() { ++liveProbes; }
  ~Probe() override { --liveProbes; }
};

// Linking the layer is what switches it on: nothing is called before these run.
TEST(SharedAllocator, IsLeftUncountedInAProcessThatLinksIt) {
  if (OCC_VERSION_HEX >= 0x070700)
    GTEST_SKIP() << "OpenCASCADE " OCC_VERSION_COMPLETE " counts inline; the layer defines nothing";
  ASSERT_TRUE(sharedAllocatorUncounted());
  const Handle(NCollection_BaseAllocator)& shared = NCollection_BaseAllocator::CommonBaseAllocator();
  const Standard_Integer before = shared->GetRefCount();
  {
    NCollection_List<int> list; // takes a handle to the shared allocator
    list.Append(1);
    // A counted handle held by the list would show here as before + 1.
    EXPECT_EQ(shared->GetRefCount(), before);
  }
  EXPECT_EQ(shared->GetRefCount(), before);
}

TEST(SharedAllocator, OtherObjectsAreCountedAndFreedAcrossThreads) {
  {
    Handle(Probe) probe = new Probe;
    EXPECT_EQ(probe->GetRefCount(), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([probe, t] {
        for (int i = 0; i < 20000; ++i) {
          // Eight threads make 160000 copies in all; one lost update would leave the count off 1
          // after the joins.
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
