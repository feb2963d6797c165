// The viewer run as a subprocess on an X server of its own (Xvfb) with a small model on screen,
// and then its window taken away: destroyed by another client, or the whole display gone. The
// viewer ends at once with one "Error:" line and its own exit code, where it used to fail to
// acquire a swapchain image over and over without end. A close request from the window system
// still ends it quietly with 0.
// g++ 12 at -O3 warns falsely on "literal" + std::string (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/samples.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts `words` (the program first, looked up on PATH) with `environment` added to this
// process's (replacing variables of the same name), standard input from /dev/null and the output
// streams in the given files (inherited when empty). -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& words, const std::vector<std::string>& environment,
            const fs::path& out, const fs::path& err) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& set : environment) replaced = replaced || set.substr(0, set.find('=')) == name;
    if (!replaced) envStrings.push_back(entry);
  }
  envStrings.insert(envStrings.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = words;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

// The exit code, or nullopt when the process has not ended within `seconds` (it is then killed)
// or did not exit normally. A hang guard, not a measurement.
std::optional<int> waitForExit(pid_t pid, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (Clock::now() < end) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return std::nullopt;
}

// An X server of this test's own, so that taking it away touches no other test.
class PrivateDisplay {
public:
  PrivateDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC); // the server inherits only the end it writes to
    pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {},
                {}, "/dev/null");
    close(fds[1]);
    // Xvfb writes its display number there once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (pid > 0 && poll(&p, 1, 10000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) name = ":" + number;
  }
  ~PrivateDisplay() { stop(); }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitForExit(pid, 10.0);
    pid = -1;
  }

  pid_t pid = -1;
  std::string name; // ":N", empty when the server did not start
};

enum class WindowAction { DestroyByAnotherClient, StopTheDisplay, CloseRequest };

// From a client of its own: every viewable top-level window of the display destroyed, or sent the
// window system's close request (WM_DELETE_WINDOW). The viewer's windows are the only ones there.
int actOnTopLevelWindows(const std::string& display, WindowAction action) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return -1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  auto atom = [&](const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  };
  const xcb_atom_t protocols = atom("WM_PROTOCOLS"), deleteWindow = atom("WM_DELETE_WINDOW");
  int count = 0;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
          connection, xcb_get_window_attributes(connection, children[i]), nullptr);
      const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      if (!viewable) continue;
      ++count;
      if (action == WindowAction::DestroyByAnotherClient) {
        xcb_destroy_window(connection, children[i]);
      } else {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = children[i];
        message.type = protocols;
        message.data.data32[0] = deleteWindow;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, children[i], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
      }
    }
    std::free(tree);
  }
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); // a round trip
  xcb_disconnect(connection);
  return count;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(start, 0) == 0) lines.push_back(line);
  return lines;
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Under AddressSanitizer the viewer's own leak check at its exit would report the Vulkan driver's
// memory: the loader unloads the driver before the check, so what only the driver's globals held
// is then held by nothing, and its allocation stacks (the driver keeps no frame pointers) stop in
// a module that is no longer mapped, which no suppression can name. Keeping the driver loaded
// (preloading it) makes the report go away. Leaks of our own code are checked in-process by the
// viewer scenario tests; this test is about how the viewer ends.
std::vector<std::string> withoutChildLeakCheck(std::vector<std::string> environment) {
  if (const char* asan = std::getenv("ASAN_OPTIONS"))
    environment.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
  return environment;
}

struct LossCase {
  const char* name;
  WindowAction action;
  int exitCode;
  const char* errorNames; // in the one "Error:" line; null: no "Error:" line at all
};

class ViewerWindowLossTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(ViewerWindowLossTest, EndsAtOnce) {
  const LossCase& c = GetParam();
  PrivateDisplay display;
  if (display.name.empty()) GTEST_SKIP() << "no X server of its own (Xvfb is not installed or did not start)";
  testsupport::TempDir dir;
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  const fs::path model = testsupport::fixturesDir() / "ifc_pipeline" / "pipeline.ifc";
  const pid_t viewer =
      spawn({STELVANE2_BINARY},
            withoutChildLeakCheck({"DISPLAY=" + display.name, "QT_QPA_PLATFORM=xcb", "STELVANE2_IFC=" + model.string(),
                                   "STELVANE2_REPORT_FIRST_MODEL_FRAME=1"}),
            out, err);
  ASSERT_GT(viewer, 0) << "the viewer did not start";

  // The model on screen, so the window's surface and swapchain are in use.
  const auto end = Clock::now() + std::chrono::seconds(180);
  bool drawn = false;
  std::optional<int> early;
  while (!drawn && Clock::now() < end) {
    drawn = testsupport::readText(err).find("first-model-frame") != std::string::npos;
    int status = 0;
    if (!drawn && waitpid(viewer, &status, WNOHANG) == viewer) {
      early = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (early) {
    const std::string text = testsupport::readText(err);
    if (*early == 3) GTEST_SKIP() << "the viewer cannot start here: " << text;
    FAIL() << "the viewer ended before drawing, with " << *early << ":\n" << text;
  }
  if (!drawn) {
    waitForExit(viewer, 0.0);
    FAIL() << "the viewer drew no model frame:\n" << testsupport::readText(err);
  }

  if (c.action == WindowAction::StopTheDisplay) {
    display.stop();
  } else {
    ASSERT_GT(actOnTopLevelWindows(display.name, c.action), 0) << "no viewer window on the display";
  }
  const std::optional<int> code = waitForExit(viewer, 60.0);
  const std::string text = testsupport::readText(err);
  ASSERT_TRUE(code.has_value()) << "the viewer did not end:\n" << text.substr(0, 4000);
  EXPECT_EQ(*code, c.exitCode) << text;
  const std::vector<std::string> errors = linesStartingWith(text, "Error:");
  if (c.errorNames) {
    ASSERT_EQ(errors.size(), 1u) << text;
    EXPECT_NE(errors[0].find(c.errorNames), std::string::npos) << errors[0];
  } else {
    EXPECT_TRUE(errors.empty()) << text;
  }
  // Qt warns once per failed acquire; the viewer stops after a few.
  EXPECT_LT(countOf(text, "Failed to acquire next swapchain image"), 60) << text.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, ViewerWindowLossTest,
    ::testing::Values(LossCase{"WindowDestroyedByAnotherClient", WindowAction::DestroyByAnotherClient, 4,
                               "the viewport's window surface is lost (VK_ERROR_SURFACE_LOST_KHR)"},
                      LossCase{"DisplayGone", WindowAction::StopTheDisplay, 4,
                               "the connection to the display is gone"},
                      LossCase{"CloseRequestFromTheWindowSystem", WindowAction::CloseRequest, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
