/*
 * Runs the load job through its life: idle, running, then ready or failed, with its result taken
 * once. Most tests give the job a small pipeline function of their own, so that they decide what
 * it returns, throws or reports; the others use the default one on real paths. The work goes on
 * beside the test, so each test starts the job, waits for it to stop running, and then reads
 * status, error text and handoff. Where both sides touch the same data, a mutex or an atomic
 * guards it.
 */
#include "ifc/pipeline/load_job.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/files.h"
#include "support/log_capture.h"
#include "support/samples.h"

namespace {

using ifc::IfcLoadHandoff;
using ifc::IfcLoadJob;
using ifc::LoadOptions;
using ifc::LoadPipelineProgress;

// Polls with a limit of 30 seconds, so a job that hangs fails the test instead of blocking the
// run. A failed ASSERT leaves this helper but not the calling test, which carries on with its own
// checks.
void waitUntilDone(const IfcLoadJob& job) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (job.isRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(job.isRunning());
}

// A regular file for the job's existence check.
std::string someFile(const testsupport::TempDir& dir) {
  // One byte is enough: the pipelines given to these jobs never open the file, which just has to
  // exist.
  const std::string path = (dir / "model.ifc").string();
  std::ofstream(path) << "x";
  return path;
}

struct Forwarded {
  std::mutex mutex;
  std::vector<LoadPipelineProgress> reports;
};

// Called from the load while the test may be looking at the list, hence the lock. The report is
// copied, since the reference is not known to stay valid after the call.
void forward(const LoadPipelineProgress& report, void* user) {
  auto* f = static_cast<Forwarded*>(user);
  std::lock_guard<std::mutex> lock(f->mutex);
  f->reports.push_back(report);
}

TEST(IfcLoadJob, FailureTexts) {
  testsupport::TempDir dir;
  const std::string file = someFile(dir);
  const std::string missing = (dir / "missing.ifc").string();
  const std::string directory = dir.path().string();
  struct Case {
    const char* name;
    std::string path;
    // Null marks the cases in which the job must fail before it gets as far as the pipeline.
    ifc::LoadPipelineFunction pipeline;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing file", missing, nullptr, "IFC file not found: " + missing},
      {"directory", directory, nullptr, "IFC file not found: " + directory},
      {"no result", file, [](auto&&...) { return std::optional<IfcLoadHandoff>(); }, "IFC load failed: " + file},
      {"std exception", file,
       [](auto&&...) -> std::optional<IfcLoadHandoff> { throw std::runtime_error("parser exploded"); },
       "IFC load failed: parser exploded"},
      {"other exception", file, [](auto&&...) -> std::optional<IfcLoadHandoff> { throw 42; },
       "IFC load failed: unknown error"},
      // The text the reveal refuses such a model with, unprefixed.
      {"too large for the GPU", file,
       [](auto&&...) -> std::optional<IfcLoadHandoff> { throw ifc::ModelTooLargeError(3u << 20, 1u << 20); },
       ifc::modelTooLargeText(3u << 20, 1u << 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ran = false;
    ifc::LoadPipelineFunction pipeline = c.pipeline;
    // The job is handed a callable even when the case has none. A pipeline run by mistake would
    // then set ran and be caught below, rather than pass unnoticed.
    IfcLoadJob job([&ran, pipeline](const std::string& p, const LoadOptions& o, ifc::LoadPipelineProgressCallback cb,
                                    void* u) {
      ran = true;
      return pipeline ? pipeline(p, o, cb, u) : std::optional<IfcLoadHandoff>();
    });
    job.start(c.path, LoadOptions{}, nullptr, nullptr);
    waitUntilDone(job);
    EXPECT_EQ(job.status(), ifc::kJobFailed);
    EXPECT_EQ(job.errorText(), c.error);
    EXPECT_FALSE(job.takeHandoff().has_value());
    // Ties the two groups together: refused paths never reach the pipeline, and the other failures
    // come out of it.
    EXPECT_EQ(ran, c.pipeline != nullptr);
  }
}

// Through the real load: what is not a regular file is refused before the load runs (a FIFO
// would block it), an empty file by the library; each with the library's reason on the log.
TEST(IfcLoadJob, InputsThatAreNoFilesFailWithTheLibrarysReason) {
  testsupport::TempDir dir;
  const std::string fifo = (dir / "fifo.ifc").string();
  const std::string empty = (dir / "empty.ifc").string();
  const std::string folder = (dir / "folder.ifc").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  testsupport::writeText(empty, "");
  std::filesystem::create_directory(folder);
  struct Case {
    std::string path;
    std::string error;
    std::vector<std::string> warnings;
  };
  // The FIFO and the folder fail the check for a regular file and get "not found". The empty file
  // passes it and fails in the load, which explains the other prefix and the two warnings.
  const Case cases[] = {
      {fifo, "IFC file not found: " + fifo, {"not a readable file: " + fifo}},
      {folder, "IFC file not found: " + folder, {"not a readable file: " + folder}},
      {empty, "IFC load failed: " + empty, {"read error: " + empty, "empty file: " + empty}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Declared before the job, so that it is already capturing when the load starts and is
    // destroyed after the job.
    ifctest::IfcLineCapture log;
    IfcLoadJob job;
    job.start(c.path, LoadOptions{}, nullptr, nullptr);
    waitUntilDone(job);
    EXPECT_EQ(job.status(), ifc::kJobFailed);
    EXPECT_EQ(job.errorText(), c.error);
    EXPECT_EQ(log.warnings(), c.warnings);
  }
}

TEST(IfcLoadJob, AFileQueryThatFailsOtherwiseThanNotFoundFailsTheLoadWithItsReason) {
  // A name longer than the system allows: the query itself fails, which is not "not found".
  testsupport::TempDir dir;
  // 304 characters with the ending, above the 255 bytes that common file systems allow for one
  // name.
  const std::string path = (dir / (std::string(300, 'n') + ".ifc")).string();
  std::atomic<bool> ran{false};
  IfcLoadJob job([&ran](auto&&...) {
    ran = true;
    return std::optional<IfcLoadHandoff>();
  });
  job.start(path, LoadOptions{}, nullptr, nullptr);
  waitUntilDone(job);
  EXPECT_EQ(job.status(), ifc::kJobFailed);
  const std::string error = job.errorText();
  // rfind with position 0 can match at the start alone, so this is a prefix test. The rest of the
  // text comes from the system and may vary, so its length is checked and not its wording.
  EXPECT_EQ(error.rfind("IFC load failed: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("IFC load failed: ").size()) << "the query's own description follows";
  EXPECT_FALSE(ran.load());
}

TEST(IfcLoadJob, ProgressKeepsHighWaterMarksAndForwardsReportsAsReceived) {
  testsupport::TempDir dir;
  const std::string file = someFile(dir);
  // Holds the pipeline after its third report, so that the test can examine a job that is
  // certainly still running.
  std::mutex gate;
  std::condition_variable cv;
  bool release = false;
  IfcLoadJob job([&](const std::string& path, const LoadOptions& options, ifc::LoadPipelineProgressCallback cb,
                     void* user) {
    EXPECT_EQ(options.maxProducts, 17u);
    // The fields are phase, done, total and listed. The second report falls from 40 to 30 within
    // phase 1, and the third begins phase 2 at 5 of 60.
    cb({1, 40, 100, 100}, user);
    cb({1, 30, 100, 100}, user);
    cb({2, 5, 60, 100}, user);
    {
      std::unique_lock<std::mutex> lock(gate);
      cv.wait(lock, [&] { return release; });
    }
    IfcLoadHandoff handoff;
    handoff.listedProducts = 100;
    handoff.tessellatedProducts = 60;
    handoff.sourcePath = path;
    return std::optional<IfcLoadHandoff>(std::move(handoff));
  });
  Forwarded forwarded;
  LoadOptions options;
  options.maxProducts = 17;
  job.start(file, options, forward, &forwarded);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Phase 2 arrives with the last report, so once it is visible the earlier two have been taken in
  // and the counters stand still until the gate opens.
  while (job.progressCounters().phase != 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const LoadPipelineProgress counters = job.progressCounters();
  // The checks up to the release don't return on failure: leaving the test here would keep the
  // pipeline waiting at the gate.
  EXPECT_EQ(counters.phase, 2);
  EXPECT_EQ(counters.done, 5u); // a new phase lowers done
  EXPECT_EQ(counters.total, 60u);
  EXPECT_EQ(counters.listed, 100u);
  // The highest count of phase 1 stays, lowered neither by the 30 that followed nor by the 5 of
  // phase 2.
  EXPECT_EQ(job.tessellatedCount(), 40u);
  EXPECT_TRUE(job.isRunning());
  EXPECT_FALSE(job.takeHandoff().has_value());
  {
    // The flag changes under the mutex that the waiting side holds while testing it, so the
    // wake-up can't slip in between its test and its sleep.
    std::lock_guard<std::mutex> lock(gate);
    release = true;
  }
  cv.notify_all();
  waitUntilDone(job);
  EXPECT_EQ(job.status(), ifc::kJobReady);
  {
    std::lock_guard<std::mutex> lock(forwarded.mutex);
    ASSERT_EQ(forwarded.reports.size(), 3u);
    EXPECT_EQ(forwarded.reports[0].done, 40u);
    // The callback sees 30 as reported; the high-water mark applies to the job's own counters.
    EXPECT_EQ(forwarded.reports[1].done, 30u);
  }
  auto handoff = job.takeHandoff();
  ASSERT_TRUE(handoff.has_value());
  EXPECT_EQ(handoff->sourcePath, file);
  // The first call moved the result out, so a second one finds nothing, while the status stays
  // ready.
  EXPECT_FALSE(job.takeHandoff().has_value());
  EXPECT_EQ(job.status(), ifc::kJobReady);
  EXPECT_TRUE(job.errorText().empty());
}

TEST(IfcLoadJob, AJobCanBeStartedAgainAndANeverStartedOneIsIdle) {
  {
    IfcLoadJob idle;
    EXPECT_EQ(idle.status(), ifc::kJobIdle);
    EXPECT_FALSE(idle.isRunning());
  }
  testsupport::TempDir dir;
  const std::string file = someFile(dir);
  std::atomic<int> runs{0};
  IfcLoadJob job([&runs](const std::string&, const LoadOptions&, ifc::LoadPipelineProgressCallback, void*) {
    ++runs;
    return std::optional<IfcLoadHandoff>(IfcLoadHandoff{});
  });
  // The first start fails on a missing file. The second must clear that failure and its text, and
  // the single run counted shows that the first never reached the pipeline.
  job.start((dir / "nope.ifc").string(), LoadOptions{}, nullptr, nullptr);
  waitUntilDone(job);
  EXPECT_EQ(job.status(), ifc::kJobFailed);
  job.start(file, LoadOptions{}, nullptr, nullptr);
  waitUntilDone(job);
  EXPECT_EQ(job.status(), ifc::kJobReady);
  EXPECT_TRUE(job.errorText().empty());
  EXPECT_EQ(runs.load(), 1);
}

TEST(IfcLoadJob, TheDefaultPipelineLoadsARealFile) {
  IfcLoadJob job;
  const std::string path = (testsupport::fixturesDir() / "ifc_pipeline" / "pipeline.ifc").string();
  Forwarded forwarded;
  job.start(path, ifc::readLoadOptions(), forward, &forwarded);
  waitUntilDone(job);
  ASSERT_EQ(job.status(), ifc::kJobReady) << job.errorText();
  auto handoff = job.takeHandoff();
  ASSERT_TRUE(handoff.has_value());
  EXPECT_EQ(handoff->products.size(), 5u);
  // The reports are read under the same lock that the callback takes.
  std::lock_guard<std::mutex> lock(forwarded.mutex);
  ASSERT_FALSE(forwarded.reports.empty());
  // A full load reports from phase 0 through to phase 3, so a display can rely on both ends.
  EXPECT_EQ(forwarded.reports.front().phase, 0);
  EXPECT_EQ(forwarded.reports.back().phase, 3);
}

} // namespace
