// The layers of the product code, checked on its sources: every include of every product file
// against the table in layers.txt beside this test.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/samples.h"

namespace {

namespace fs = std::filesystem;

// Folders of the source tree that hold no product code.
const std::set<std::string> kNotProduct = {"tests", "bench", "fuzz", "tools", "docs", "cmake", "scripts",
                                           "shaders", "resources", ".git", ".ci"};

struct LayerTable {
  std::map<std::string, std::vector<std::string>> allowed; // folder -> what it may include
};

LayerTable readTable(const fs::path& path) {
  LayerTable table;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    std::vector<std::string> may;
    for (std::string word; rest >> word;) may.push_back(word);
    table.allowed[line.substr(0, colon)] = may;
  }
  return table;
}

// The longest folder of the table that holds `path` (a path relative to the source root), or
// empty when none does.
std::string folderOf(const LayerTable& table, const std::string& path) {
  std::string best;
  for (const auto& [folder, may] : table.allowed)
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/' &&
        folder.size() > best.size())
      best = folder;
  return best;
}

bool mayInclude(const std::vector<std::string>& may, const std::string& folder) {
  for (const std::string& entry : may) {
    if (entry == folder) return true;
    if (entry.size() > 4 && entry.compare(entry.size() - 4, 4, "/...") == 0) {
      const std::string base = entry.substr(0, entry.size() - 4);
      if (folder == base || folder.rfind(base + "/", 0) == 0) return true;
    }
  }
  return false;
}

std::vector<std::string> productFiles(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& top : fs::directory_iterator(root)) {
    const std::string name = top.path().filename().string();
    if (!top.is_directory() || kNotProduct.count(name) || name.rfind("build", 0) == 0) continue;
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".hxx"))
        files.push_back(fs::relative(entry.path(), root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Layers, EveryProductIncludeFollowsTheLayerTable) {
  const fs::path root = testsupport::sourceDir();
  const LayerTable table = readTable(root / "tests/architecture/layers.txt");
  ASSERT_FALSE(table.allowed.empty()) << "no layer table at tests/architecture/layers.txt";

  const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  const std::regex angled(R"(^\s*#\s*include\s*<([^>]+)>)");
  std::vector<std::string> faults;
  const std::vector<std::string> files = productFiles(root);
  ASSERT_GT(files.size(), 100u);
  for (const std::string& file : files) {
    const std::string folder = folderOf(table, file);
    if (folder.empty()) {
      faults.push_back(file + ": its folder is not in the layer table");
      continue;
    }
    const std::vector<std::string>& may = table.allowed.at(folder);
    std::ifstream in(root / file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      const std::string where = file + ":" + std::to_string(number) + ": ";
      if (std::regex_search(line, m, quoted)) {
        const std::string target = m[1];
        const std::string to = folderOf(table, target);
        if (to.empty()) {
          // A path relative to the including file, or a header the build makes.
          if (!fs::exists((root / file).parent_path() / target))
            faults.push_back(where + "\"" + target + "\" names no product header");
          continue;
        }
        if (!fs::exists(root / target)) faults.push_back(where + "\"" + target + "\" does not exist");
        else if (to != folder && !mayInclude(may, to))
          faults.push_back(where + folder + " may not include " + to + " (\"" + target + "\")");
      } else if (std::regex_search(line, m, angled)) {
        const std::string target = m[1];
        const char* kind = nullptr;
        if (target.size() > 1 && target[0] == 'Q' && std::isupper(static_cast<unsigned char>(target[1]))) kind = "qt";
        else if (target.rfind("vulkan/", 0) == 0) kind = "vulkan";
        else if (target.size() > 4 && target.compare(target.size() - 4, 4, ".hxx") == 0) kind = "occt";
        if (kind && std::find(may.begin(), may.end(), kind) == may.end())
          faults.push_back(where + folder + " may not include " + kind + " headers (<" + target + ">)");
      }
    }
  }
  std::string report;
  for (const std::string& fault : faults) report += fault + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " includes run against the layers:\n" << report;
}

TEST(Layers, TheTableNamesEveryFolderItAllows) {
  const fs::path root = testsupport::sourceDir();
  const LayerTable table = readTable(root / "tests/architecture/layers.txt");
  for (const auto& [folder, may] : table.allowed) {
    EXPECT_TRUE(fs::is_directory(root / folder)) << folder << " is in the table but not in the tree";
    for (const std::string& entry : may) {
      if (entry == "qt" || entry == "vulkan" || entry == "occt") continue;
      const std::string base = entry.size() > 4 && entry.compare(entry.size() - 4, 4, "/...") == 0
                                   ? entry.substr(0, entry.size() - 4)
                                   : entry;
      EXPECT_TRUE(table.allowed.count(base) || fs::is_directory(root / base))
          << folder << " allows " << entry << ", which is no folder";
    }
  }
}

} // namespace
