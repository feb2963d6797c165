#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "support/samples.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(ReplaceFile, WritesNewAndReplacesExistingOutputByteForByte) {
  testsupport::TempDir dir;
  const fs::path out = dir / "drawing.dxf";
  const std::string first = std::string("0\nSECTION\r\n\0binary", 18);
  std::string error;
  ASSERT_TRUE(platform::writeFileViaTemporary(out, first, &error)) << error;
  EXPECT_EQ(readFile(out), first);

  ASSERT_TRUE(platform::writeFileViaTemporary(out, "second", &error)) << error;
  EXPECT_EQ(readFile(out), "second");
  EXPECT_FALSE(fs::exists(dir / "drawing.dxf.tmp"));
  EXPECT_EQ(platform::temporaryPathFor(out), dir / "drawing.dxf.tmp");
}

TEST(ReplaceFile, FailedRenameRemovesTemporaryAndKeepsOutput) {
  testsupport::TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directory(out);
  writeFile(out / "keep", "kept");
  std::string error;
  EXPECT_FALSE(platform::writeFileViaTemporary(out, "text", &error));
  EXPECT_NE(error.find("Cannot replace"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir / "out.tmp"));
  EXPECT_EQ(readFile(out / "keep"), "kept");
}

TEST(ReplaceFile, MissingFolderFailsWithoutCreatingAnything) {
  testsupport::TempDir dir;
  std::string error;
  EXPECT_FALSE(platform::writeFileViaTemporary(dir / "no" / "out.dxf", "text", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ReplaceFile, ExistingTemporaryPathIsNeitherUsedNorRemoved) {
  testsupport::TempDir dir;
  const fs::path out = dir / "out.dxf";
  writeFile(out, "old output");
  writeFile(dir / "out.dxf.tmp", "someone else's file");
  std::string error;
  EXPECT_FALSE(platform::writeFileViaTemporary(out, "new", &error));
  EXPECT_NE(error.find("already exists"), std::string::npos) << error;
  EXPECT_EQ(readFile(dir / "out.dxf.tmp"), "someone else's file");
  EXPECT_EQ(readFile(out), "old output");

  // A link at the temporary path is not followed either.
  fs::remove(dir / "out.dxf.tmp");
  fs::create_symlink(dir / "target", dir / "out.dxf.tmp");
  EXPECT_FALSE(platform::writeFileViaTemporary(out, "new"));
  EXPECT_FALSE(fs::exists(dir / "target"));
  EXPECT_TRUE(fs::is_symlink(dir / "out.dxf.tmp"));
  EXPECT_EQ(readFile(out), "old output");
}

TEST(ReplaceFile, FailedWriteRemovesTemporaryAndKeepsOutput) {
  testsupport::TempDir dir;
  const fs::path out = dir / "out.dxf";
  writeFile(out, "old output");

  // A file size limit makes the write itself fail part way (EFBIG instead of the signal).
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* const previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool ok = platform::writeFileViaTemporary(out, std::string(4096, 'x'), &error);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("Cannot write"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir / "out.dxf.tmp"));
  EXPECT_EQ(readFile(out), "old output");
}

} // namespace
