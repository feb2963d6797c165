// The entry point of a fuzz target without libFuzzer: every file named on the command line, and
// every regular file directly in a folder named there (in name order), is handed once to
// LLVMFuzzerTestOneInput. A target that aborts or crashes on one of them ends the run with that
// signal, as the fuzzer itself would; otherwise the run ends 0 after printing how many inputs it
// replayed. A name that cannot be read ends it 2, as does a run that replayed nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool readWhole(const std::filesystem::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path named(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(named, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(named, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
      if (error) {
        std::cerr << "cannot list " << named.string() << ": " << error.message() << "\n";
        return 2;
      }
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else {
      inputs.push_back(named);
    }
  }
  std::string bytes;
  for (const std::filesystem::path& input : inputs) {
    if (!readWhole(input, bytes)) {
      std::cerr << "cannot read " << input.string() << "\n";
      return 2;
    }
    // Through a buffer of exactly the input's size, as the fuzzer hands it, so that a read past
    // the end is a read past an allocation.
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    (void)LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  if (inputs.empty()) {
    std::cerr << "no inputs replayed\n";
    return 2;
  }
  std::cout << "replayed " << inputs.size() << " input(s)\n";
  return 0;
}
