/*
 * Checks the log functions along two paths: through a capturing sink, which shows each line's text
 * and level, and through the real console streams, redirected into files. The console test writes
 * from many threads at once and then reads the files back to see that no line was split or sent to
 * the wrong stream.
 */
#include "base/ifc_log.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/samples.h"

namespace {

using base::IfcLogLevel;

TEST(IfcLog, InfoAndWarningBecomePrefixedLinesWithTheirLevel) {
  ifctest::LogCapture capture;
  base::logIfcInfo("IFC type filter: load-all");
  base::logIfcWarning("two\nlines");
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0].level, IfcLogLevel::Info);
  EXPECT_EQ(capture.lines()[0].line, "[ifc] IFC type filter: load-all\n");
  EXPECT_EQ(capture.lines()[1].level, IfcLogLevel::Warning);
  // Embedded line feeds are kept; only one is added at the end.
  EXPECT_EQ(capture.lines()[1].line, "[ifc] two\nlines\n");
}

// Text of a file inside a message never reaches the terminal as control characters.
TEST(IfcLog, ControlCharactersAndBytesThatAreNotUtf8AreEscaped) {
  ifctest::LogCapture capture;
  // ESC and BEL are control characters. The byte E9 would open a three-byte UTF-8 sequence, but a
  // quote follows it, so it is invalid and is escaped too, in lower-case hex.
  base::logIfcWarning("name '\x1b]0;owned\x07\xE9' of #12");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].line, "[ifc] name '\\x1b]0;owned\\x07\\xe9' of #12\n");
}

TEST(IfcLog, ScopedSinkRestoresThePreviousSink) {
  ifctest::LogCapture outer;
  {
    ifctest::LogCapture inner;
    base::logIfcInfo("inner");
    EXPECT_EQ(inner.lines().size(), 1u);
  }
  base::logIfcInfo("outer");
  // A count of one also shows that the inner message was not passed on to the outer sink.
  ASSERT_EQ(outer.lines().size(), 1u);
  EXPECT_EQ(outer.lines()[0].line, "[ifc] outer\n");
}

// Redirects one standard descriptor into a file for the life of the object.
class RedirectFd {
public:
  RedirectFd(int fd, std::FILE* stream, const std::string& path) : fd_(fd), stream_(stream) {
    // Text still buffered from before must go to the old destination, not into the file.
    std::fflush(stream_);
    saved_ = ::dup(fd_);
    std::FILE* target = std::fopen(path.c_str(), "w");
    ::dup2(::fileno(target), fd_);
    // The descriptor stays open on the file after this, because dup2 gave it its own reference.
    std::fclose(target);
  }
  ~RedirectFd() {
    // Flushing has to come before the descriptor is restored, or buffered lines would miss the
    // file.
    std::fflush(stream_);
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

private:
  int fd_;
  std::FILE* stream_;
  int saved_ = -1;
};

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(IfcLog, ConsoleLinesFromManyThreadsStayWholeAndGoToTheirStreams) {
  testsupport::TempDir dir;
  const std::string outPath = (dir / "out.txt").string();
  const std::string errPath = (dir / "err.txt").string();
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  {
    RedirectFd out(STDOUT_FILENO, stdout, outPath);
    RedirectFd err(STDERR_FILENO, stderr, errPath);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // One letter per thread, so a line mixed from two threads shows up as mixed letters.
        const std::string payload(200, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          base::logIfcInfo(payload);
          base::logIfcWarning(payload);
        }
      });
    }
    // Joining inside the block ensures that every line is written before the redirects end and the
    // files are read.
    for (auto& thread : threads) thread.join();
  }
  for (const std::string& path : {outPath, errPath}) {
    SCOPED_TRACE(path);
    const auto lines = readLines(path);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
      // The prefix takes 6 characters and the payload 200.
      ASSERT_EQ(line.size(), 206u);
      ASSERT_EQ(line.substr(0, 6), "[ifc] ");
      ASSERT_EQ(line.find_first_not_of(line[6], 6), std::string::npos) << line;
    }
  }
}

} // namespace
