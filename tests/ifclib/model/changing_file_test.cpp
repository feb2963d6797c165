// A file that another program changes while it is read: shortened (which makes a read of the
// mapping past the new end raise SIGBUS), rewritten in place or grown. Each fails with the read
// error that says so, on one thread and on several, and the process lives on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ifclib/model/file.h"
#include "support/files.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;

// The file's modification time set well in the past, so that a rewrite in the same clock tick
// as the write still changes it.
void ageFile(const fs::path& path) {
  const struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Change {
  const char* name;
  void (*apply)(const fs::path& path, std::uintmax_t size);
};

const Change kChanges[] = {
    {"shortened to nothing", [](const fs::path& p, std::uintmax_t) { fs::resize_file(p, 0); }},
    {"shortened into the header", [](const fs::path& p, std::uintmax_t) { fs::resize_file(p, 100); }},
    {"shortened to half", [](const fs::path& p, std::uintmax_t size) { fs::resize_file(p, size / 2); }},
    {"shortened by one byte", [](const fs::path& p, std::uintmax_t size) { fs::resize_file(p, size - 1); }},
    {"rewritten in place",
     [](const fs::path& p, std::uintmax_t size) {
       std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
       f.seekp(static_cast<std::streamoff>(size / 3));
       f << "9";
     }},
    {"grown", [](const fs::path& p, std::uintmax_t) { std::ofstream(p, std::ios::app) << "/* more */\n"; }},
};

class ChangingFile : public testing::TestWithParam<unsigned> {};

TEST_P(ChangingFile, FailsWithAReadErrorThatSaysTheFileChanged) {
  testsupport::TempDir dir;
  const fs::path path = dir / "model.ifc";
  const std::string text = testsupport::largePointModel(12);
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    testsupport::writeText(path, text);
    ageFile(path);
    ifclib::OpenOptions options;
    options.threads = GetParam();
    options.beforeParse = [&] { change.apply(path, text.size()); };
    const std::unique_ptr<ifclib::File> file = ifclib::File::open(path, options);
    EXPECT_EQ(file->status(), ifclib::OpenStatus::ReadError);
    EXPECT_EQ(file->error().message, "file changed while it was read: " + path.string());
    EXPECT_EQ(file->size(), 0u);
    EXPECT_EQ(file->schema(), nullptr);
  }
  // The same file left alone reads whole.
  testsupport::writeText(path, text);
  ifclib::OpenOptions options;
  options.threads = GetParam();
  bool called = false;
  options.beforeParse = [&] { called = true; };
  const std::unique_ptr<ifclib::File> file = ifclib::File::open(path, options);
  EXPECT_TRUE(called);
  ASSERT_TRUE(file->good()) << ifclib::describeOpenError(*file);
  EXPECT_GT(file->size(), 200000u);
}

INSTANTIATE_TEST_SUITE_P(Threads, ChangingFile, testing::Values(1u, 4u));

// More files open at once than the mappings that can be guarded: the rest are read, and every
// one of them still opens whole.
TEST(ChangingFileLimits, MoreOpenFilesThanGuardedMappingsStillOpen) {
  testsupport::TempDir dir;
  const fs::path path = dir / "small.ifc";
  testsupport::writeText(path, testsupport::largePointModel(0));
  // A mapping is guarded until its text has been parsed: each open here starts the next before
  // it parses, so 80 are between mapping and parse at once.
  std::vector<std::unique_ptr<ifclib::File>> held;
  int started = 0;
  ifclib::OpenOptions options;
  options.beforeParse = [&] {
    if (++started <= 80) held.push_back(ifclib::File::open(path, options));
  };
  held.push_back(ifclib::File::open(path, options));
  ASSERT_EQ(held.size(), 81u);
  for (const auto& file : held) EXPECT_TRUE(file->good()) << ifclib::describeOpenError(*file);
}

} // namespace
