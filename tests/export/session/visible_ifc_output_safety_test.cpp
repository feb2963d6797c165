// The visible-products export with outputs that are not plain files: links followed, devices and
// FIFOs refused before anything is written, modes kept, nothing else in the folder touched.
// Device nodes are made only in the test's own folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/ifc_log.h"
#include "export/session/export_adapters.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/output_cases.h"
#include "support/samples.h"

namespace {

using testsupport::readText;

namespace fs = std::filesystem;

fs::path buildingFixture() { return testsupport::fixturesDir() / "export_subset" / "building.ifc"; }

using LogCapture = ifctest::ConcurrentLogCapture;

// The parameter is an index into testsupport::outputCases(), not the case itself; the body looks
// the case up and makes its files in a folder of its own.
class VisibleIfcExportOutput : public testing::TestWithParam<std::size_t> {};

// Each case puts something at "out", snapshots the folder, exports over it and snapshots again.
// The switch checks what is particular to the expected outcome, and the comparison after it checks
// that everything else stayed the same.
TEST_P(VisibleIfcExportOutput, OfEveryKind) {
  using Expect = testsupport::OutputExpect;
  // A newly created output gets 0666 less this mask: with a umask of 022 that is 0644.
  const mode_t mask = testsupport::currentUmask();
  const testsupport::OutputCase& c = testsupport::outputCases()[GetParam()];
  testsupport::TempDir dir;
  if (!c.make(dir.path())) GTEST_SKIP() << c.what << " cannot be made here";
  const fs::path output = dir / "out";
  const auto before = testsupport::folderState(dir.path());
  LogCapture log;
  exports::ExportSessionResult result;
  {
    // The guard is declared inside this block so that it is gone again before the folder is read
    // and checked below.
    std::optional<testsupport::WithoutFileCapabilities> restricted;
    if (c.readOnlyFolder) {
      restricted.emplace();
      // Root passes permission checks through its capabilities, so mode 0555 alone would not stop
      // it from creating files. The skip comes before the chmod and leaves the folder removable.
      if (!restricted->effective()) GTEST_SKIP() << "cannot give up root's file capabilities";
      ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    }
    result = exports::VisibleIfcExportAdapter::make()(buildingFixture().string(), output.string(), {37, 57, 67}, nullptr);
    // The folder must be writable again, or the temporary directory could not delete its entries.
    if (c.readOnlyFolder) ::chmod(dir.path().c_str(), 0700);
  }

  auto after = testsupport::folderState(dir.path());
  auto expected = before;
  const std::vector<std::string> lines = log.lines();
  switch (c.expect) {
  case Expect::Written:
    EXPECT_TRUE(result.ok) << result.error;
    // The text is read through c.target rather than "out", since for a link the written file is
    // the one it leads to.
    EXPECT_EQ(readText(dir / c.target).rfind("ISO-10303-21;", 0), 0u);
    // A nonzero c.mode is the mode the target must keep; zero stands for a target the export
    // creates, whose mode follows from the umask.
    EXPECT_EQ(testsupport::modeOf(dir / c.target), c.mode ? c.mode : (0666 & ~mask));
    // The target is the one entry allowed to differ, so it leaves both snapshots; whatever remains
    // must match exactly.
    after.erase(c.target);
    expected.erase(c.target);
    EXPECT_EQ(lines, std::vector<std::string>{});
    break;
  case Expect::Refused:
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Visible IFC export failed: " + buildingFixture().string());
    // The comparison is of the whole log, so the order counts: first the output that could not be
    // opened, then the reason.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[ifc] exportIfcSubset: cannot open output: " + output.string() + "\n",
                         "[ifc] exportIfcSubset: Not a regular file: " + output.string() + "\n",
                     }));
    break;
  case Expect::WriteFails:
    EXPECT_FALSE(result.ok);
    // A folder that takes no new file is named as such, writable output or not; the user
    // cannot tell that from the other failures, which the log explains.
    EXPECT_EQ(result.error, c.readOnlyFolder ? "Folder is not writable: " + dir.path().string()
                                             : "Visible IFC export failed: " + buildingFixture().string());
    // The reason for a failed write differs by case, so only the read-only folder has its exact
    // lines checked.
    EXPECT_FALSE(lines.empty());
    if (c.readOnlyFolder) {
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "[ifc] exportIfcSubset: cannot open output: " + output.string() + "\n",
                           "[ifc] exportIfcSubset: Folder is not writable: " + dir.path().string() + "\n",
                       }));
    }
    break;
  }
  // In the failing cases nothing was erased from the snapshots, so this also covers the target
  // itself.
  EXPECT_EQ(after, expected);
  if (c.expect != Expect::Written) {
    EXPECT_EQ(testsupport::modeOf(dir / c.target), c.mode);
  }
}

// Range leaves out its end value, so the indices run from 0 to size() - 1. The test name comes
// from the case's description, passed through caseTestName because gtest takes only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Outputs, VisibleIfcExportOutput, testing::Range<std::size_t>(0, testsupport::outputCases().size()),
                         [](const testing::TestParamInfo<std::size_t>& testInfo) {
                           return testsupport::caseTestName(testsupport::outputCases()[testInfo.param].what);
                         });

} // namespace
