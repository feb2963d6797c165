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

// Keys of allowed are whole folder paths such as "ifclib/edit", while namespaces is keyed by the
// top folder alone. namespaceOf falls back to the folder's own name, so only a differing one needs
// an entry.
struct LayerTable {
  std::map<std::string, std::vector<std::string>> allowed; // folder -> what it may include
  std::map<std::string, std::string> namespaces;           // top folder -> its namespace, where not its name
};

// Reads lines of the form "folder: word word". A file that cannot be opened gives an empty table,
// because the first getline already fails; the include and namespace tests assert against that.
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
    const std::string key = line.substr(0, colon);
    // "namespace " is 10 characters long, so "namespace export: exports" stores export -> exports.
    // The continue keeps such a line from being taken for a folder.
    if (key.rfind("namespace ", 0) == 0) {
      if (may.size() == 1) table.namespaces[key.substr(10)] = may[0];
      continue;
    }
    // A folder with nothing after its colon still gets an entry, with an empty list: it is known,
    // but may include only itself. A repeated key replaces the earlier list.
    table.allowed[key] = may;
  }
  return table;
}

// The folder of the table that a file (a path relative to the source root) belongs to: the
// folder holding it, or the one above a library's "internal/" folder; empty when that folder is
// not in the table.
std::string folderOf(const LayerTable& table, const std::string& path) {
  // The suffix "/internal" has 9 characters and is cut repeatedly, so "a/internal/internal"
  // becomes "a".
  std::string folder = fs::path(path).parent_path().generic_string();
  while (folder.size() > 9 && folder.compare(folder.size() - 9, 9, "/internal") == 0) folder.resize(folder.size() - 9);
  // The match is exact: a sub-folder without a line of its own does not inherit the line of its
  // parent.
  return table.allowed.count(folder) ? folder : std::string();
}

// The added slash keeps "ifc" from counting as the base of "ifclib".
bool isUnder(const std::string& folder, const std::string& base) {
  return folder == base || folder.rfind(base + "/", 0) == 0;
}

// An entry "export/..." covers export and everything below it; a plain "export" covers that one
// folder and none of its sub-folders.
bool mayInclude(const std::vector<std::string>& may, const std::string& folder) {
  for (const std::string& entry : may) {
    if (entry == folder) return true;
    if (entry.size() > 4 && entry.compare(entry.size() - 4, 4, "/...") == 0 &&
        isUnder(folder, entry.substr(0, entry.size() - 4)))
      return true;
  }
  return false;
}

std::string topFolder(const std::string& folder) { return folder.substr(0, folder.find('/')); }

std::string namespaceOf(const LayerTable& table, const std::string& top) {
  const auto it = table.namespaces.find(top);
  return it == table.namespaces.end() ? top : it->second;
}

// The source with its comments, string and character literals blanked out (raw strings too), so
// that only code is left to scan for namespaces.
std::string codeOnly(const std::string& text) {
  // The result keeps the length and the newlines of the text, so an offset or a line number found
  // in it holds for the source as well.
  std::string out = text;
  std::size_t i = 0;
  const auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  while (i < text.size()) {
    if (text.compare(i, 2, "//") == 0) {
      const std::size_t end = text.find('\n', i);
      blank(i, end);
      i = end == std::string::npos ? text.size() : end;
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
      blank(i, stop);
      i = stop;
    } else if (text[i] == 'R' && i + 1 < text.size() && text[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
      const std::size_t open = text.find('(', i + 2);
      if (open == std::string::npos) break;
      // The closing mark is built from the delimiter: R"re(x)re" is closed by )re" and by nothing
      // shorter, so quotes and slashes inside it are passed over.
      const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = text.find(close, open);
      const std::size_t stop = end == std::string::npos ? text.size() : end + close.size();
      blank(i, stop);
      i = stop;
    } else if (text[i] == '"' || text[i] == '\'') {
      // A backslash skips the character after it, so an escaped quote does not end the literal.
      // The newline also stops the search, so an unpaired quote blanks no more than the rest of
      // its line.
      const char quote = text[i];
      std::size_t k = i + 1;
      while (k < text.size() && text[k] != quote && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
      blank(i, k + 1);
      i = k + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// One namespace a file opens at the top level (not inside another namespace of the file).
struct OpenedNamespace {
  std::string name; // "a::b", or empty for an unnamed namespace
  int line = 0;
  std::vector<std::string> statements; // what it holds, but what nested namespaces hold
  // Set by a class or function body, or any other brace block that is not a namespace, found
  // directly inside the namespace or one nested in it.
  bool definesSomething = false;       // it holds a brace block of its own
};

// The namespaces a file opens at the top level, with what each declares. Preprocessor lines are
// skipped; nested namespaces count as part of the one around them, their names joined.
std::vector<OpenedNamespace> topLevelNamespaces(const std::string& text) {
  // Braces and semicolons inside comments and literals are gone here; they would otherwise
  // unbalance the frames below.
  const std::string code = codeOnly(text);
  std::vector<OpenedNamespace> result;
  struct Frame {
    bool isNamespace;
  };
  // One frame per open brace, outermost first. Braces that are no namespace are pushed too, so
  // that each closing brace pops its own partner.
  std::vector<Frame> frames;
  int line = 1;
  // The text since the last brace or semicolon: at an opening brace it tells what the brace
  // belongs to, at a semicolon it is the declaration just ended.
  std::string statement;
  std::size_t i = 0;
  const auto atLineStart = [&](std::size_t at) {
    std::size_t k = at;
    while (k > 0 && (code[k - 1] == ' ' || code[k - 1] == '\t')) --k;
    return k == 0 || code[k - 1] == '\n';
  };
  // A result is added only while no brace is open, so when the outermost frame is a namespace,
  // result.back() is the one that frame opened.
  const auto inOpened = [&]() { return !result.empty() && !frames.empty() && frames.front().isNamespace; };
  while (i < code.size()) {
    const char c = code[i];
    if (c == '\n') {
      ++line;
      // The space keeps words on neighbouring lines apart, so a declaration spread over lines
      // still matches the patterns.
      statement += ' ';
      ++i;
      continue;
    }
    if (c == '#' && atLineStart(i)) {
      // A backslash before the newline continues the directive, so that newline is counted and
      // passed here. The loop stops on the directive's last newline, which the branch above then
      // counts.
      while (i < code.size() && code[i] != '\n') {
        if (code[i] == '\\' && i + 1 < code.size() && code[i + 1] == '\n') ++line, ++i;
        ++i;
      }
      continue;
    }
    if (c == '{') {
      std::smatch m;
      // Matches "namespace a::b" with the name as group 1, and "namespace" alone with that group
      // unset. An alias such as "namespace fs = std::filesystem;" ends in a semicolon and never
      // gets here.
      static const std::regex opening(R"(^\s*(?:inline\s+)?namespace\s*([A-Za-z_][\w:]*)?\s*$)");
      const bool isNamespace = std::regex_match(statement, m, opening);
      if (isNamespace && frames.empty()) {
        // The line recorded is that of the opening brace, not of the word namespace, where the two
        // differ.
        result.push_back({m[1].str(), line, {}, false});
      } else if (isNamespace && inOpened() &&
                 std::all_of(frames.begin(), frames.end(), [](const Frame& f) { return f.isNamespace; })) {
        // Inside "ifclib", a nested "edit" makes the name "ifclib::edit". A nested unnamed
        // namespace adds nothing, and a named one inside an unnamed one gives its name alone.
        if (m[1].matched) result.back().name += (result.back().name.empty() ? "" : "::") + m[1].str();
      } else if (!isNamespace && inOpened() && frames.size() >= 1 &&
                 std::all_of(frames.begin(), frames.end(), [](const Frame& f) { return f.isNamespace; })) {
        result.back().definesSomething = true;
      }
      frames.push_back({isNamespace});
      statement.clear();
    } else if (c == '}') {
      if (!frames.empty()) frames.pop_back();
      statement.clear();
    } else if (c == ';') {
      // With every open brace a namespace, statements in nested namespaces are recorded as well,
      // while members of a class and lines of a function body are not.
      if (inOpened() && std::all_of(frames.begin(), frames.end(), [](const Frame& f) { return f.isNamespace; }))
        result.back().statements.push_back(statement);
      statement.clear();
    } else {
      statement += c;
    }
    ++i;
  }
  return result;
}

// The folder of the table whose types a namespace holds: its top folder (by the table's
// namespace names) and below that the longest folder its further names spell.
std::string folderOfNamespace(const LayerTable& table, const std::string& name) {
  // Splits at each "::", so "ifclib::edit::detail" gives ifclib, edit and detail; a name without a
  // separator gives one part.
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t sep = name.find("::", start);
    parts.push_back(name.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 2;
  }
  // Only the first part goes through the table's namespace names, so "exports" leads to the folder
  // export. It is enough that some folder below export is listed; export needs no line of its own.
  std::string top;
  for (const auto& [folder, may] : table.allowed)
    if (namespaceOf(table, topFolder(folder)) == parts[0]) top = topFolder(folder);
  if (top.empty()) return {};
  std::string best = top;
  std::string path = top;
  // The path keeps growing after a miss, so a deeper folder can still match. For
  // "ifclib::edit::detail", "ifclib/edit" is listed and "ifclib/edit/detail" is not, which leaves
  // "ifclib/edit".
  for (std::size_t k = 1; k < parts.size(); ++k) {
    path += "/" + parts[k];
    if (table.allowed.count(path)) best = path;
  }
  return best;
}

bool mayDeclareTypesOf(const std::vector<std::string>& may, const std::string& own, const std::string& folder) {
  // A file in "ifclib/edit" may declare types of "ifclib" above it without an entry. The other way
  // round, a file in "ifclib" needs one for "ifclib/edit".
  if (isUnder(own, folder) || mayInclude(may, folder)) return true;
  // A namespace that several sub-folders share (exports) is theirs: any one of them will do.
  return std::any_of(may.begin(), may.end(), [&](const std::string& entry) { return entry.rfind(folder + "/", 0) == 0; });
}

// Paths are relative to the root with forward slashes, the form the table's keys have, and sorted
// so that reports keep one order whatever the directory walk yields.
std::vector<std::string> productFiles(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& top : fs::directory_iterator(root)) {
    const std::string name = top.path().filename().string();
    // Files lying directly in the root are passed over, as is every top folder whose name begins
    // with "build".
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

  // The raw string needs the delimiter re because the pattern itself contains )" and would end
  // there without it.
  const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  const std::regex angled(R"(^\s*#\s*include\s*<([^>]+)>)");
  // Matches both <QString> and the module form <QtCore/QString>.
  const std::regex qtHeader(R"(^(Q[A-Z]|Qt[A-Z]\w*/))");
  std::vector<std::string> faults;
  const std::vector<std::string> files = productFiles(root);
  // Guards against a walk that finds little or nothing, with which the loop below would pass
  // without checking anything.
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
        // Resolved as the compiler would: beside the including file first, then from the root.
        const fs::path beside = ((root / file).parent_path() / target).lexically_normal();
        std::string resolved;
        if (fs::exists(beside)) resolved = fs::relative(beside, root).generic_string();
        else if (fs::exists(root / target)) resolved = target;
        if (resolved.empty()) {
          faults.push_back(where + "\"" + target + "\" names no product header");
          continue;
        }
        // folderOf drops "/internal", so includes between a folder and its internal/ folder count
        // as staying within one folder.
        const std::string to = folderOf(table, resolved);
        if (to.empty())
          faults.push_back(where + "\"" + target + "\" is in no folder of the table");
        else if (to != folder && !mayInclude(may, to))
          faults.push_back(where + folder + " may not include " + to + " (\"" + target + "\")");
      } else if (std::regex_search(line, m, angled)) {
        const std::string target = m[1];
        // Stays null for standard and other system headers, which no rule covers. The three kinds
        // must stand in the folder's list as plain words.
        const char* kind = nullptr;
        if (std::regex_search(target, qtHeader)) kind = "qt";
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

TEST(Layers, EveryProductFileOpensOnlyTheNamespaceOfItsFolder) {
  const fs::path root = testsupport::sourceDir();
  const LayerTable table = readTable(root / "tests/architecture/layers.txt");
  ASSERT_FALSE(table.allowed.empty()) << "no layer table at tests/architecture/layers.txt";
  // Accepts "class X", "struct X", "union X" and "enum class Kind : int". A using declaration, a
  // function, a template or an unscoped enum does not match.
  const std::regex forwardDeclaration(R"(^\s*(?:(?:class|struct|union)\s+[A-Za-z_]\w*|enum\s+(?:class|struct)\s+[A-Za-z_]\w*\s*(?::\s*[\w:]+)?)\s*$)");
  std::vector<std::string> faults;
  for (const std::string& file : productFiles(root)) {
    const std::string folder = folderOf(table, file);
    if (folder.empty()) continue; // the include test reports it
    const std::string own = namespaceOf(table, topFolder(folder));
    std::ifstream in(root / file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const OpenedNamespace& opened : topLevelNamespaces(text)) {
      const std::string where = file + ":" + std::to_string(opened.line) + ": ";
      // Only the first part of the name is compared, so a file anywhere under ifclib may open
      // "ifclib::edit" or any other namespace below ifclib.
      if (opened.name.empty() || opened.name.substr(0, opened.name.find("::")) == own) continue;
      const std::string of = folderOfNamespace(table, opened.name);
      if (of.empty()) {
        faults.push_back(where + "opens namespace " + opened.name + ", which is no folder's (" + own + " is its own)");
        continue;
      }
      // This check and the two after it are independent, so one opened namespace can be reported
      // more than once.
      if (!mayDeclareTypesOf(table.allowed.at(folder), folder, of))
        faults.push_back(where + "declares types of " + opened.name + ", but " + folder + " may not use " + of);
      if (opened.definesSomething)
        faults.push_back(where + "defines something in namespace " + opened.name + " (" + own + " is its own)");
      for (const std::string& statement : opened.statements)
        if (!std::regex_match(statement, forwardDeclaration))
          faults.push_back(where + "puts more than type declarations into namespace " + opened.name + ":" + statement);
    }
  }
  std::string report;
  for (const std::string& fault : faults) report += fault + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " namespaces run against the folders:\n" << report;
}

// The scanner the namespace rule rests on, on the shapes it must tell apart.
TEST(Layers, TheNamespaceScannerFindsWhatAFileOpens) {
  const std::string text = "#include \"x.h\"\n"
                           "namespace fs = std::filesystem;\n"
                           "namespace render {\nclass VulkanRenderer;\n}\n"
                           "namespace ui {\nnamespace {\nint f() { return 0; }\n}\n"
                           "const char* s = \"namespace core { }\"; // namespace core {\n}\n"
                           "namespace ifclib::edit { struct Document; enum class Kind : int; }\n"
                           "namespace core { using records::ProductRef; }\n"
                           "namespace mesh { struct A { int x; }; }\n";
  const std::vector<OpenedNamespace> found = topLevelNamespaces(text);
  // render, ui, ifclib::edit, core and mesh. The alias on the second line opens nothing, and
  // "namespace core {" in the string and in the comment is blanked before the scan.
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0].name, "render");
  EXPECT_EQ(found[0].line, 3);
  EXPECT_FALSE(found[0].definesSomething);
  ASSERT_EQ(found[0].statements.size(), 1u);
  EXPECT_EQ(found[1].name, "ui");
  // The body of f() sits in the unnamed namespace nested in ui and counts for ui.
  EXPECT_TRUE(found[1].definesSomething);
  EXPECT_EQ(found[2].name, "ifclib::edit");
  EXPECT_EQ(found[2].statements.size(), 2u);
  EXPECT_FALSE(found[2].definesSomething);
  EXPECT_EQ(found[3].name, "core");
  EXPECT_EQ(found[4].name, "mesh");
  EXPECT_TRUE(found[4].definesSomething);

  LayerTable table;
  // export itself has no line here, only two of its sub-folders, which is the case the "exports"
  // lookup and the last two checks need.
  table.allowed = {{"export/rebar", {}}, {"export/dxf", {}}, {"ifclib", {}}, {"ifclib/edit", {}}, {"ui/window", {}}};
  table.namespaces = {{"export", "exports"}};
  EXPECT_EQ(folderOfNamespace(table, "exports"), "export");
  EXPECT_EQ(folderOfNamespace(table, "ifclib::edit::detail"), "ifclib/edit");
  EXPECT_EQ(folderOfNamespace(table, "ifclib::geom"), "ifclib");
  EXPECT_EQ(folderOfNamespace(table, "ui"), "ui");
  EXPECT_EQ(folderOfNamespace(table, "nowhere"), "");
  // "export/dxf" lies below export and is enough to declare types of the shared namespace; "base"
  // is not.
  EXPECT_TRUE(mayDeclareTypesOf({"export/dxf"}, "cad", "export"));
  EXPECT_FALSE(mayDeclareTypesOf({"base"}, "cad", "export"));
}

// A file's name says which file it is: an include, a message or a backtrace naming
// "frame_packet.h" or "value.cpp" points at one file of the tree, wherever its folder.
// A header and a source of one stem may sit apart (in a folder and its internal/ folder),
// but no two product files share a name.
TEST(Layers, NoTwoProductFilesShareAName) {
  const fs::path root = testsupport::sourceDir();
  std::map<std::string, std::vector<std::string>> byName;
  // The key keeps the extension, so a header and a source of one stem do not collide.
  for (const std::string& file : productFiles(root)) byName[fs::path(file).filename().string()].push_back(file);
  std::string report;
  for (const auto& [name, files] : byName) {
    if (files.size() < 2) continue;
    report += name + ":";
    for (const std::string& file : files) report += " " + file;
    report += "\n";
  }
  EXPECT_TRUE(report.empty()) << "product files share a name:\n" << report;
}

TEST(Layers, TheTableNamesEveryFolderItAllows) {
  const fs::path root = testsupport::sourceDir();
  const LayerTable table = readTable(root / "tests/architecture/layers.txt");
  for (const auto& [folder, may] : table.allowed) {
    // A line left behind by a renamed or removed folder would match no file and so go unnoticed by
    // the include test.
    EXPECT_TRUE(fs::is_directory(root / folder)) << folder << " is in the table but not in the tree";
    for (const std::string& entry : may) {
      if (entry == "qt" || entry == "vulkan" || entry == "occt") continue;
      const std::string base = entry.size() > 4 && entry.compare(entry.size() - 4, 4, "/...") == 0
                                   ? entry.substr(0, entry.size() - 4)
                                   : entry;
      // The tree is asked too, because the base of an entry like "export/..." may be a folder that
      // has only sub-folders in the table.
      EXPECT_TRUE(table.allowed.count(base) || fs::is_directory(root / base))
          << folder << " allows " << entry << ", which is no folder";
    }
  }
}

} // namespace
