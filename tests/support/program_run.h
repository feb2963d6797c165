#pragma once
// Running a program as a subprocess with its standard streams captured, for the tests that drive
// the command line as a user's shell would.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// `text` as one single-quoted POSIX shell word.
std::string shellQuoted(const std::string& text);

struct ProgramRun {
  int exitCode = -1; // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `words` (the program first) through the shell with standard input from /dev/null and the
// two output streams captured in files of `logs`. `environment` is put verbatim before the
// command (e.g. "env -u DISPLAY ").
ProgramRun runProgram(const std::vector<std::string>& words, const std::filesystem::path& logs,
                      const std::string& environment = {});

} // namespace testsupport
