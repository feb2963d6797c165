#pragma once
// The work bound of one boolean operation: OpenCASCADE asks its progress indicator whether to
// break between the steps of a boolean (every pair of sub-shapes it intersects, every solid it
// builds), and this indicator says so once the operation has used its share of CPU time.

#include <atomic>
#include <cstddef>

#include <Message_ProgressIndicator.hxx>

namespace ifclib::geom::kernel::detail {

// CPU time of the calling thread in seconds.
[[nodiscard]] double threadCpuSeconds();

// The CPU time a cut over operands of `faces` faces in all may take, times `scale`; zero for a
// scale of zero or less (no bound).
[[nodiscard]] double budgetSeconds(std::size_t faces, double scale);
// A whole cut (its slabs, attempts and fallbacks) may take this many times the budget of all its
// operands together; each of its operations is held to the budget of its own operands.
inline constexpr double kCutAllowance = 4.0;

// Breaks the operation it is started for once the thread that created it has used `seconds` of
// CPU time since. Create it on the thread that runs the operation and run the operation there
// (not on OpenCASCADE's pool): the clock is that thread's.
class WorkBound final : public Message_ProgressIndicator {
public:
  explicit WorkBound(double seconds);
  WorkBound(const WorkBound&) = delete;
  WorkBound& operator=(const WorkBound&) = delete;

  // Whether the operation was told to break; any thread.
  [[nodiscard]] bool reached() const { return reached_.load(std::memory_order_relaxed); }

protected:
  Standard_Boolean UserBreak() override;
  void Show(const Message_ProgressScope&, const Standard_Boolean) override {}

private:
  double limit_;
  std::atomic<bool> reached_{false};
};

} // namespace ifclib::geom::kernel::detail
