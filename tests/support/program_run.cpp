// g++ 12 at -O3 warns falsely on "literal" + std::string (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include "support/program_run.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/files.h"

namespace testsupport {

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    // A single quote cannot be escaped inside single quotes, so each one closes the word, adds an
    // escaped quote and opens the word again: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

ProgramRun runProgram(const std::vector<std::string>& words, const std::filesystem::path& logs,
                      const std::string& environment) {
  std::string command = environment;
  for (const std::string& word : words) command += shellQuoted(word) + " ";
  const std::filesystem::path out = logs / "stdout.txt";
  const std::filesystem::path err = logs / "stderr.txt";
  command += ">" + shellQuoted(out.string()) + " 2>" + shellQuoted(err.string()) + " </dev/null";
  const int status = std::system(command.c_str());
  ProgramRun run;
  // The status is the shell's, and WEXITSTATUS has a meaning only after a normal exit. A shell
  // that could not be started or was killed by a signal gives -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readText(out);
  run.err = readText(err);
  return run;
}

} // namespace testsupport
