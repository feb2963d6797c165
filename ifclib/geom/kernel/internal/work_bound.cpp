#include "ifclib/geom/kernel/internal/work_bound.h"

#include <time.h>

namespace ifclib::geom::kernel::detail {

double threadCpuSeconds() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0)
    return 0.0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time, not a deadline: workers share the cores with one another and with other programs,
// and a wall-clock deadline would trip on a busy machine for a cut that passes on an idle one;
// a thread's CPU time counts only the operation's own work, so the same operands get the same
// verdict up to the processor's speed. Nor a count of the steps OpenCASCADE asks about, which
// would be exact: those are pairs of sub-shapes, and the cuts that never end (a solid minus
// itself or a copy of itself: coincident circular edges and curved faces everywhere) take
// seconds in each pair, not more pairs than a sound cut of the same size. The bound is per cut,
// not per operation, since such a cut fails each attempt slowly and tries again: a few seconds
// each, minutes over the retries, the single openings and the host's solids.
//
// The numbers leave sound cuts far below the bound. Over every real sample the costliest
// boolean took 0.05 s of CPU time (115 faces; 0.4 ms per face) and no cut more than 0.1 s; a host
// cut by a thousand box openings in slabs takes about 8 s in all (1.3 ms per face), each slab's
// boolean a small fraction of a second; a bar of eight swept disks minus a copy of itself takes
// 2.6 s in each of its 14 attempts (654 faces each), 37 s in all. So each operation gets 1 s and
// 1 ms per face of its own operands, which ends that bar's first attempt after 1.7 s and with it
// the cut, and the cut as a whole four times that of all its operands (kCutAllowance), which the
// slabs of the thousand openings stay well inside. One boolean of 80 overlapping openings, which
// no slab can split, takes about 2.7 ms a face and comes near its bound on a loaded machine: such
// a host is drawn uncut and named, as any cut past its bound is.
constexpr double kBaseSeconds = 1.0;
constexpr double kSecondsPerFace = 0.001;

double budgetSeconds(std::size_t faces, double scale) {
  if (!(scale > 0.0))
    return 0.0;
  return scale * (kBaseSeconds + kSecondsPerFace * static_cast<double>(faces));
}

WorkBound::WorkBound(double seconds) : limit_(threadCpuSeconds() + seconds) {}

Standard_Boolean WorkBound::UserBreak() {
  if (reached())
    return Standard_True;
  if (threadCpuSeconds() <= limit_)
    return Standard_False;
  reached_.store(true, std::memory_order_relaxed);
  return Standard_True;
}

} // namespace ifclib::geom::kernel::detail
