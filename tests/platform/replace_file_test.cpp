/*
 * Tests writing an output by way of a temporary file and a rename, and the matching reader of
 * regular files. The common pattern is to prepare a folder, make one call, then compare the
 * result, the error text and the full list of names in the folder. That list is what reveals a
 * leftover temporary file, on success as on failure. Failures are provoked for real, with folder
 * permissions, a file size limit, link loops and special nodes, and cases the process has no right
 * to set up are skipped. Process-wide settings changed on the way are put back before the results
 * are checked.
 */
#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/read_file.h"

#include "support/files.h"
#include "support/output_cases.h"
#include "support/samples.h"

namespace {

using testsupport::readText;
using testsupport::writeText;

namespace fs = std::filesystem;

// The names in `dir`, sorted: a write leaves nothing behind but its output.
std::vector<std::string> entries(const fs::path& dir) {
  // Directory iteration has no defined order, so the names are sorted to compare equal with a
  // literal list. Subfolders are listed by name but not entered.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

// Gives type and permission bits together, so one comparison covers both. It uses lstat, so a link
// reports itself and not its target; 0 stands for a path that cannot be examined and matches no
// file type.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Nodes made in the test's own folder only. False when the process may not make them.
bool makeNode(const fs::path& path, const std::string& kind) {
  if (kind == "fifo") return ::mkfifo(path.c_str(), 0644) == 0;
  // Making device nodes normally takes root's rights, so a false result here is an expected
  // outcome that callers turn into a skip.
  if (kind == "null device") return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (kind == "zero device") return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
  if (kind == "block device") return ::mknod(path.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
  if (kind == "socket") {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below includes the terminating NUL, so the path must be strictly shorter than
    // sun_path.
    if (path.string().size() >= sizeof address.sun_path) return false;
    std::copy_n(path.c_str(), path.string().size() + 1, address.sun_path);
    // Binding is what creates the node in the folder; it stays there after the descriptor is
    // closed.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
  }
  return false;
}

TEST(ReplaceFile, WritesNewAndReplacesExistingOutputByteForByte) {
  testsupport::TempDir dir;
  const fs::path out = dir / "drawing.dxf";
  // The explicit length carries the text past its embedded NUL, where a plain literal would end
  // after 11 bytes.
  const std::string first = std::string("0\nSECTION\r\n\0binary", 18);
  std::string error;
  ASSERT_TRUE(platform::writeFileViaTemporary(out, first, &error)) << error;
  EXPECT_EQ(readText(out), first);

  ASSERT_TRUE(platform::writeFileViaTemporary(out, "second", &error)) << error;
  EXPECT_EQ(readText(out), "second");
  EXPECT_FALSE(fs::exists(dir / "drawing.dxf.tmp"));
  EXPECT_EQ(entries(dir.path()), Names{"drawing.dxf"});
}

TEST(ReplaceFile, FailedRenameRemovesTemporaryAndKeepsOutput) {
  testsupport::TempDir dir;
  const fs::path out = dir / "out";
  // A folder that is not empty cannot be replaced by a file, so the call gets as far as the rename
  // and must then clean up its temporary file.
  fs::create_directory(out);
  writeText(out / "keep", "kept");
  std::string error;
  EXPECT_FALSE(platform::writeFileViaTemporary(out, "text", &error));
  EXPECT_NE(error.find("Cannot replace"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir / "out.tmp"));
  EXPECT_EQ(readText(out / "keep"), "kept");
  EXPECT_EQ(entries(dir.path()), Names{"out"});
}

TEST(ReplaceFile, MissingFolderFailsWithoutCreatingAnything) {
  testsupport::TempDir dir;
  std::string error;
  EXPECT_FALSE(platform::writeFileViaTemporary(dir / "no" / "out.dxf", "text", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A writable output in a folder that takes no new file: the temporary file cannot be made, and the
// message says why in words the user can act on; the output is left as it was.
TEST(ReplaceFile, AFolderThatTakesNoNewFileIsNamed) {
  testsupport::TempDir dir;
  const fs::path out = dir / "out.ifc";
  writeText(out, "old output");
  // The output itself is open to everyone, which leaves the folder as the only obstacle.
  ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
  std::string error;
  // Starts as true so that only the call can make the expectation below hold.
  bool ok = true;
  {
    // Root passes over permission bits, so the read-only folder would stop nothing unless those
    // capabilities are dropped first.
    const testsupport::WithoutFileCapabilities restricted;
    if (!restricted.effective()) GTEST_SKIP() << "cannot give up root's file capabilities";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    ok = platform::writeFileViaTemporary(out, "new", &error);
    ::chmod(dir.path().c_str(), 0700);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "Folder is not writable: " + dir.path().string());
  EXPECT_EQ(readText(out), "old output");
  EXPECT_EQ(entries(dir.path()), Names{"out.ifc"});
}

// A file left at "<output>.tmp" by someone else, or a link there, is neither used nor removed,
// and no longer stands in the way of the write.
TEST(ReplaceFile, FilesOfOthersBesideTheOutputAreNeverTouched) {
  testsupport::TempDir dir;
  const fs::path out = dir / "out.dxf";
  writeText(out, "old output");
  writeText(dir / "out.dxf.tmp", "someone else's file");
  // The link's target does not exist. Writing through the link would create "target", which the
  // list of names at the end would show.
  fs::create_symlink(dir / "target", dir / "out.dxf.1.tmp");
  std::string error;
  ASSERT_TRUE(platform::writeFileViaTemporary(out, "new", &error)) << error;
  EXPECT_EQ(readText(out), "new");
  EXPECT_EQ(readText(dir / "out.dxf.tmp"), "someone else's file");
  EXPECT_TRUE(fs::is_symlink(dir / "out.dxf.1.tmp"));
  EXPECT_EQ(entries(dir.path()), (Names{"out.dxf", "out.dxf.1.tmp", "out.dxf.tmp"}));
}

TEST(ReplaceFile, FailedWriteRemovesTemporaryAndKeepsOutput) {
  testsupport::TempDir dir;
  const fs::path out = dir / "out.dxf";
  writeText(out, "old output");

  // A file size limit makes the write itself fail part way (EFBIG instead of the signal).
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ ends the process by default; ignoring it lets the write return an error instead.
  auto* const previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, since a process without privileges may raise that again up to
  // the hard limit. 16 bytes is far below the 4096 written.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool ok = platform::writeFileViaTemporary(out, std::string(4096, 'x'), &error);
  // The limit goes back before the signal handler, so no write can meet the small limit while the
  // signal is deadly again.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("Cannot write"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir / "out.dxf.tmp"));
  EXPECT_EQ(readText(out), "old output");
  EXPECT_EQ(entries(dir.path()), Names{"out.dxf"});
}

// A link is written through: its final target is replaced, the links stay as they were.
TEST(ReplaceFile, LinksAreFollowedToTheirTarget) {
  testsupport::TempDir dir;
  fs::create_directory(dir / "real");
  writeText(dir / "real" / "model.ifc", "old");
  ASSERT_EQ(::chmod((dir / "real" / "model.ifc").c_str(), 0640), 0);
  // This target is relative to the folder holding the link, not to the working directory, while
  // the next link holds a full path. The chain therefore needs both kinds resolved.
  fs::create_symlink("real/model.ifc", dir / "relative.ifc");
  fs::create_symlink(dir / "relative.ifc", dir / "chain.ifc");
  fs::create_symlink("real/new.ifc", dir / "dangling.ifc");

  std::string error;
  ASSERT_TRUE(platform::writeFileViaTemporary(dir / "chain.ifc", "through two links", &error)) << error;
  EXPECT_EQ(readText(dir / "real" / "model.ifc"), "through two links");
  // The permissions come from the file at the end of the chain, not from the links.
  EXPECT_EQ(modeOf(dir / "real" / "model.ifc"), S_IFREG | 0640);
  EXPECT_EQ(fs::read_symlink(dir / "chain.ifc"), dir / "relative.ifc");
  EXPECT_EQ(fs::read_symlink(dir / "relative.ifc"), "real/model.ifc");

  // A link to a missing file creates the file where the link points.
  ASSERT_TRUE(platform::writeFileViaTemporary(dir / "dangling.ifc", "created", &error)) << error;
  EXPECT_EQ(readText(dir / "real" / "new.ifc"), "created");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.ifc"));
  EXPECT_EQ(entries(dir.path()), (Names{"chain.ifc", "dangling.ifc", "real", "relative.ifc"}));
  EXPECT_EQ(entries(dir / "real"), (Names{"model.ifc", "new.ifc"}));

  // A loop of links ends the call without creating anything.
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  EXPECT_FALSE(platform::writeFileViaTemporary(dir / "loop-a", "x", &error));
  // Four names from before plus the two loop links make six.
  EXPECT_EQ(entries(dir.path()).size(), 6u);
}

// Devices, FIFOs and sockets are refused before anything is created, also behind a link; the node
// stays what it was.
class ReplaceFileNode : public testing::TestWithParam<const char*> {};

TEST_P(ReplaceFileNode, OutputThatIsNotAFileIsRefused) {
  const std::string kind = GetParam();
  testsupport::TempDir dir;
  const fs::path node = dir / "node";
  if (!makeNode(node, kind)) GTEST_SKIP() << "cannot make a " << kind << " here";
  fs::create_symlink("node", dir / "link");
  // Taken before any call, so the comparison at the end would notice a node replaced by a regular
  // file.
  const mode_t before = modeOf(node);
  EXPECT_TRUE(platform::isRefusedOutput(node));
  EXPECT_TRUE(platform::isRefusedOutput(dir / "link"));
  for (const fs::path& output : {node, dir / "link"}) {
    std::string error;
    EXPECT_FALSE(platform::writeFileViaTemporary(output, "text", &error));
    // The message names the path the caller gave, so for the link it shows the link and not the
    // node behind it.
    EXPECT_EQ(error, "Not a regular file: " + output.string());
  }
  EXPECT_EQ(modeOf(node), before);
  EXPECT_EQ(entries(dir.path()), (Names{"link", "node"}));
}

// GoogleTest accepts only letters, digits and underscores in these names, and some kinds contain a
// space, hence the conversion.
INSTANTIATE_TEST_SUITE_P(Nodes, ReplaceFileNode, testing::Values("null device", "block device", "fifo", "socket"),
                         [](const testing::TestParamInfo<const char*>& testInfo) {
                           return testsupport::caseTestName(testInfo.param);
                         });

TEST(ReplaceFile, FilesFoldersAndMissingOutputsAreNotRefused) {
  testsupport::TempDir dir;
  writeText(dir / "file", "");
  fs::create_directory(dir / "folder");
  // A folder passes this check although writing to it fails later, at the rename. A missing path
  // passes because the write may create it.
  for (const char* name : {"file", "folder", "missing"}) EXPECT_FALSE(platform::isRefusedOutput(dir / name)) << name;
}

// A replaced file keeps its mode, owner and group; a new file gets the umask's mode.
TEST(ReplaceFile, ReplacedFileKeepsModeAndOwner) {
  testsupport::TempDir dir;
  const fs::path out = dir / "private.ifc";
  // The modes include one with no write bit at all, 0444, and one with execute bits, 0755.
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0755}}) {
    SCOPED_TRACE(mode);
    writeText(out, "old");
    ASSERT_EQ(::chmod(out.c_str(), mode), 0);
    // The error argument is optional and is left out here.
    ASSERT_TRUE(platform::writeFileViaTemporary(out, "new"));
    EXPECT_EQ(modeOf(out), S_IFREG | mode);
  }
  // Giving a file to another user takes root's rights, so ownership is checked only then.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(out.c_str(), 12345, 23456), 0);
    ASSERT_TRUE(platform::writeFileViaTemporary(out, "owned"));
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
  }
  // The mask is fixed for the one call so that the result does not depend on the caller's shell:
  // 0666 without 022 is 0644.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(platform::writeFileViaTemporary(dir / "new.ifc", "new"));
  ::umask(mask);
  EXPECT_EQ(modeOf(dir / "new.ifc"), S_IFREG | 0644);
}

// Writers racing for one output each succeed; the output is whole, one writer's content.
TEST(ReplaceFile, ConcurrentWritersEachReplaceTheOutputWhole) {
  testsupport::TempDir dir;
  const fs::path out = dir / "shared.dxf";
  constexpr int kWriters = 6;
  constexpr int kRounds = 30;
  // Length and letter both identify the writer: writer 2 writes 50002 times 'c'. A mixture of two
  // writers, or a cut-off file, matches none of them.
  auto contentOf = [](int writer) { return std::string(50000 + writer, static_cast<char>('a' + writer)); };
  // Each thread counts in its own element and the vector is never resized, so no lock is needed.
  std::vector<int> failures(kWriters, 0);
  {
    // The threads join when this vector goes out of scope, so the counts and the output are read
    // only after the last write.
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int round = 0; round < kRounds; ++round)
          if (!platform::writeFileViaTemporary(out, contentOf(w))) ++failures[w];
      });
    }
  }
  EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
  const std::string final = readText(out);
  // An empty result must stop the test here, because front() below needs a first character.
  ASSERT_FALSE(final.empty());
  // The first letter tells which writer came last, and the whole content must then be that
  // writer's.
  EXPECT_EQ(final, contentOf(final.front() - 'a'));
  EXPECT_EQ(entries(dir.path()), Names{"shared.dxf"});
}

TEST(ReadRegularFile, ReadsFilesAndRefusesFolders) {
  testsupport::TempDir dir;
  // As above, the length is given so that the NUL inside the text does not end it.
  const std::string bytes("DXF\0\r\nbytes", 12);
  writeText(dir / "file", bytes);
  writeText(dir / "empty", "");
  fs::create_symlink("file", dir / "link");
  fs::create_directory(dir / "folder");
  struct Case {
    std::string name;
    platform::ReadFileStatus status;
    std::string content;
  };
  // The two failures are told apart: a missing path reports OpenFailed, a folder ReadFailed.
  const std::vector<Case> cases = {
      {"file", platform::ReadFileStatus::Ok, bytes},
      {"link", platform::ReadFileStatus::Ok, bytes},
      {"empty", platform::ReadFileStatus::Ok, ""},
      {"missing", platform::ReadFileStatus::OpenFailed, "kept"},
      {"folder", platform::ReadFileStatus::ReadFailed, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case. An empty file must clear it, while a failed read must leave it
    // alone.
    std::string content = "kept";
    EXPECT_EQ(platform::readRegularFile(dir / c.name, content), c.status);
    EXPECT_EQ(content, c.content);
  }
}

// A FIFO without a writer would block an open that waits; a zero device never ends.
class ReadRegularFileNode : public testing::TestWithParam<const char*> {};

// If the reader ever waited on the FIFO, this test would hang rather than report a failure.
TEST_P(ReadRegularFileNode, WhatWouldBlockOrNeverEndFailsToOpen) {
  const std::string kind = GetParam();
  testsupport::TempDir dir;
  if (!makeNode(dir / "node", kind)) GTEST_SKIP() << "cannot make a " << kind << " here";
  std::string content = "kept";
  EXPECT_EQ(platform::readRegularFile(dir / "node", content), platform::ReadFileStatus::OpenFailed);
  EXPECT_EQ(content, "kept");
}

INSTANTIATE_TEST_SUITE_P(Nodes, ReadRegularFileNode, testing::Values("fifo", "zero device", "socket"),
                         [](const testing::TestParamInfo<const char*>& testInfo) {
                           return testsupport::caseTestName(testInfo.param);
                         });

} // namespace
