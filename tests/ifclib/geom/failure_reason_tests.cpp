// The reason a failed conversion reports, for each kind of exception a conversion may end in.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include <Standard_ConstructionError.hxx>
#include <Standard_OutOfMemory.hxx>

#include "ifclib/geom/kernel/failure_reason.h"
#include "ifclib/geom/kernel/types.h"

namespace {

using ifclib::geom::kernel::currentFailureReason;

template <typename Throw>
std::string reasonOf(Throw raise, std::string_view context) {
  try {
    raise();
  } catch (...) {
    return currentFailureReason(context);
  }
  return "(nothing thrown)";
}

TEST(FailureReason, OurErrorsTakeTheContextAndOpenCascadeNamesItself) {
  EXPECT_EQ(reasonOf([] { throw std::runtime_error("no bounds"); }, "face left out: "), "face left out: no bounds");
  EXPECT_EQ(reasonOf([] { throw ifclib::geom::kernel::GeometryError("degenerate"); }, ""), "degenerate");
  EXPECT_EQ(reasonOf([] { throw Standard_ConstructionError("gp_Dir() - input vector has zero norm"); }, "opening: "),
            "OpenCASCADE: gp_Dir() - input vector has zero norm");
  EXPECT_EQ(reasonOf([] { throw Standard_ConstructionError(); }, "cut failed: "), "OpenCASCADE: ");
}

TEST(FailureReason, RunningOutOfMemoryAndUnknownExceptionsPassThrough) {
  EXPECT_THROW(reasonOf([] { throw std::bad_alloc(); }, ""), std::bad_alloc);
  // OpenCASCADE's allocator fails with a failure of its own, which is no reason of the item's.
  EXPECT_THROW(reasonOf([] { throw Standard_OutOfMemory("Standard_MMgrRaw::Allocate(): malloc failed"); }, ""),
               std::bad_alloc);
  EXPECT_THROW(reasonOf([] { throw 42; }, ""), int);
}

} // namespace
