// The subset export end to end: outputs checked against their sources by an independent STEP
// reader (check_subset.py) and opened by web-ifc when it is installed, a re-export of a subset
// that reproduces it, the progress it reports, and every failure with its log line and an
// untouched output.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/ifc_log.h"
#include "base/memory_exhausted.h"
#include "export/subset/ifc_subset_export.h"
#include "ifclib/model/attributes.h"
#include "ifclib/model/file.h"
#include "ifclib/model/value.h"
#include "support/files.h"
#include "support/samples.h"
#include "support/web_ifc.h"

namespace {

using testsupport::readText;
using testsupport::withoutFileName;
using testsupport::writeText;

namespace fs = std::filesystem;
using exports::exportIfcSubset;
using exports::IfcExportPhase;
using exports::SubsetExportResult;
using Report = std::tuple<IfcExportPhase, std::int32_t, std::int32_t>;

// These letters spell out expected progress as {phase, done, total}. A successful export goes
// through R, B and W and ends with D; a failing one ends with F in place of the phases it did not
// reach, except that an empty id list reports nothing at all.
constexpr auto R = IfcExportPhase::ReadingSource;
constexpr auto B = IfcExportPhase::BuildingSubset;
constexpr auto W = IfcExportPhase::WritingFile;
constexpr auto D = IfcExportPhase::Done;
constexpr auto F = IfcExportPhase::Failed;

fs::path fixture(const std::string& name) { return testsupport::fixturesDir() / "export_subset" / name; }

// One export with its progress reports and "[ifc] " lines.
struct ExportRun {
  SubsetExportResult result;
  std::vector<Report> reports;
  // Lines are kept as the sink receives them, with their "[ifc] " prefix and closing newline, so
  // expected lines must carry both.
  std::vector<std::string> log;
};

// Runs one export on the calling thread and gathers everything the tests compare. An exception
// from the export would lose the collected run, which is why the memory test calls exportIfcSubset
// directly.
ExportRun runExport(const fs::path& source, const fs::path& output, const std::vector<std::int32_t>& ids) {
  ExportRun run;
  // The sink stays installed until this function returns and appends to the run without a lock, so
  // it relies on log calls that do not overlap.
  base::ScopedIfcLogSink sink([&](base::IfcLogLevel, const std::string& line) { run.log.push_back(line); });
  run.result = exportIfcSubset(source.string(), output.string(), ids,
                               [&](IfcExportPhase phase, std::int32_t done, std::int32_t total) {
                                 run.reports.emplace_back(phase, done, total);
                               });
  return run;
}

// Inside single quotes the shell takes every character literally except the quote itself, which
// has to close the string, be escaped and open it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a command with its output in `output`; the exit status.
int runCommand(const std::string& command, std::string& output) {
  // The captured output has its own folder, so it does not show up among the files of the test
  // that runs the command.
  testsupport::TempDir dir;
  const fs::path log = dir / "out.txt";
  // Standard error is redirected after standard output, so both end up in the same file and a
  // failed check can print the tool's messages.
  const int status = std::system((command + " > " + shellQuote(log.string()) + " 2>&1").c_str());
  output = readText(log);
  // A command ended by a signal, or one that could not be started at all, gives -1, so callers
  // that compare with 0 see a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// check_subset.py SOURCE SUBSET [extra]: 0 when the subset is a faithful extract.
int checkSubset(const fs::path& source, const fs::path& subset, const std::string& extra, std::string& output) {
  // The paths are quoted but `extra` is not: the shell has to split "--ids 1,2" into an option and
  // its value. It must therefore hold only text that needs no quoting.
  return runCommand(std::string(STELVANE_TEST_PYTHON3) + " " + shellQuote(STELVANE_CHECK_SUBSET_SCRIPT) + " " +
                        shellQuote(source.string()) + " " + shellQuote(subset.string()) + " " + extra,
                    output);
}

int webIfcCheck(const fs::path& modules, const fs::path& file, const std::string& checks, std::string& output) {
  const fs::path script = fs::path(STELVANE_SOURCE_DIR) / "tests/ifclib/author/web_ifc_check.js";
  // NODE_PATH lets the script find modules installed outside the source tree. The timeout turns a
  // hanging reader into a nonzero status instead of a stuck test.
  return runCommand("NODE_PATH=" + shellQuote(modules.string()) + " timeout 120 node " + shellQuote(script.string()) +
                        " " + shellQuote(file.string()) + " " + checks,
                    output);
}

// Gives the comma-separated form the script's options take: ids 1, 2 and 3 become "1,2,3", and an
// empty set becomes an empty string.
std::string joinIds(const exports::SubsetKeepSet& ids) {
  std::string text;
  for (const std::int32_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

// The products of a file as the export counts them.
std::vector<std::int32_t> productIds(const ifclib::File& file) {
  std::vector<std::int32_t> ids;
  // Storeys, buildings and the like are products in the schema but are not counted as elements, so
  // they are filtered out here. IfcSpatialElement is asked about only when the file has a schema.
  for (const ifclib::Entity& entity : file.instancesOfType("IfcProduct"))
    if (!exports::isSpatialType(entity.typeName()) && !entity.isA("IfcSpatialStructureElement") &&
        !(file.schema() && entity.isA("IfcSpatialElement")))
      ids.push_back(entity.id());
  return ids;
}

// The 34 entities an export of wall #37 must contain, and so the total its copy reports. The gaps
// matter as much as the members: #38, for one, must stay out. Changing building.ifc around the
// wall means changing this list.
const exports::SubsetKeepSet kWallSubset = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                             18, 19, 21, 22, 23, 30, 31, 32, 33, 34, 35, 36, 37, 39, 40, 41, 42};

// Follows one product through the whole export: the result, the progress, the set of ids written,
// and the exact text of records that had to be filtered or carried over.
TEST(SubsetExport, AWallIsWrittenUnderItsSourceIdsAsTheIndependentReaderConfirms) {
  testsupport::TempDir dir;
  const fs::path output = dir / "wall.ifc";
  const ExportRun run = runExport(fixture("building.ifc"), output, {37});
  ASSERT_TRUE(run.result.ok);
  EXPECT_EQ(run.result.elementCount, 1u); // the wall: no group, storey, placement or relationship
  EXPECT_TRUE(run.log.empty());
  const auto n = static_cast<std::int32_t>(kWallSubset.size());
  // The total of 34 is below 100, so the copy reports only its start and its end. Writing reports
  // a start alone, and Done takes the place of its end.
  EXPECT_EQ(run.reports, (std::vector<Report>{{R, 0, 0}, {R, 1, 1}, {B, 0, 0}, {B, n, n}, {W, 0, 0}, {D, 1, 1}}));
  EXPECT_FALSE(fs::exists(dir / "wall.ifc.tmp"));

  std::string report;
  // The ids are passed so that the script can hold the written set against this list, besides
  // comparing the values with the source.
  EXPECT_EQ(checkSubset(fixture("building.ifc"), output, "--ids " + joinIds(kWallSubset), report), 0) << report;

  // The filtered lists keep their kept members only; other lists are written whole.
  const std::string text = readText(output);
  // The lists show both sides of the rule. The containment and the aggregation name only what was
  // kept, while the material association still names #42, which is part of the subset too.
  EXPECT_NE(text.find("#39=IFCRELCONTAINEDINSPATIALSTRUCTURE('0012',#5,$,$,(#37),#19);"), std::string::npos) << text;
  EXPECT_NE(text.find("#41=IFCRELASSOCIATESMATERIAL('0013',#5,$,$,(#37,#42),#40);"), std::string::npos);
  EXPECT_NE(text.find("#23=IFCRELAGGREGATES('0008',#5,$,$,#17,(#19));"), std::string::npos);
  EXPECT_NE(text.find("FILE_DESCRIPTION(('ViewDefinition [ReferenceView]','Comment [hand-written subset fixture]'),'2;1');"),
            std::string::npos);
  EXPECT_NE(text.find("FILE_SCHEMA(('IFC4'));"), std::string::npos);
}

// A file at "<output>.tmp" may be another writer's temporary: it is not in the way and not
// touched.
TEST(SubsetExport, AFileOfAnotherWriterBesideTheOutputIsLeftAlone) {
  testsupport::TempDir dir;
  const fs::path output = dir / "wall.ifc";
  // Put in place before the export, so an exporter that used this fixed name for its own temporary
  // would overwrite or remove it.
  writeText(dir / "wall.ifc.tmp", "not ours\n");
  const ExportRun run = runExport(fixture("building.ifc"), output, {37});
  ASSERT_TRUE(run.result.ok);
  EXPECT_TRUE(run.log.empty());
  EXPECT_EQ(readText(dir / "wall.ifc.tmp"), "not ours\n");
  EXPECT_EQ(readText(output).rfind("ISO-10303-21;", 0), 0u);
}

TEST(SubsetExport, ProductsBuiltOnResourceEntitiesAreCountedAloneAndCopiedWhole) {
  // An open shell, a circle profile, an indexed poly curve and a clipping plane are resources of
  // their product's body: each extract holds one element and every resource its body uses.
  const fs::path source = fixture("resource_entities.ifc");
  // Each pair is a product and the resource entities its body is built on. The products are
  // exported one at a time, so a resource cannot be present merely because another product brought
  // it.
  const std::pair<std::int32_t, std::vector<std::int32_t>> cases[] = {
      {200, {10, 11, 12, 13, 14, 15, 16, 17}},
      {201, {20, 21, 22, 23, 24}},
      {202, {30, 31, 32, 33, 40, 41, 42}},
  };
  for (const auto& [product, resources] : cases) {
    SCOPED_TRACE(product);
    testsupport::TempDir dir;
    const fs::path output = dir / "extract.ifc";
    const ExportRun run = runExport(source, output, {product});
    ASSERT_TRUE(run.result.ok);
    // Counts the product alone: a resource entity wrongly taken for an element would raise this
    // above 1.
    EXPECT_EQ(run.result.elementCount, 1u);
    EXPECT_TRUE(run.log.empty());
    const std::unique_ptr<ifclib::File> extract = ifclib::File::open(output);
    ASSERT_TRUE(extract->good()) << extract->error().message;
    // Only the presence of the resources is checked here; their values are compared with the
    // source by checkSubset below.
    for (const std::int32_t id : resources) EXPECT_TRUE(extract->find(id)) << id;
    std::string report;
    EXPECT_EQ(checkSubset(source, output, "", report), 0) << report;
  }
}

// An IFC2X3 source must give an IFC2X3 subset. The header is read back through the parser, so the
// test depends on its values and not on how they are laid out.
TEST(SubsetExport, TheSourceSchemaAndDescriptionCarryOver) {
  testsupport::TempDir dir;
  const fs::path output = dir / "wall2x3.ifc";
  const ExportRun run = runExport(fixture("ifc2x3_wall.ifc"), output, {17});
  ASSERT_TRUE(run.result.ok);
  EXPECT_EQ(run.result.elementCount, 1u);
  const std::unique_ptr<ifclib::File> file = ifclib::File::open(output);
  ASSERT_TRUE(file->good());
  EXPECT_EQ(file->header().fileSchema.identifiers, std::vector<std::string>{"IFC2X3"});
  EXPECT_EQ(file->header().fileDescription.description,
            (std::vector<std::string>{"ViewDefinition [CoordinationView_V2.0]", "Option [Drawing]"}));
  EXPECT_EQ(file->header().fileDescription.implementationLevel, "2;1");
  std::string report;
  EXPECT_EQ(checkSubset(fixture("ifc2x3_wall.ifc"), output, "", report), 0) << report;
}

// A subset has to be closed under its own export: selecting all of its products again must bring
// in the same entities under the same ids, with nothing lost or added in a second round.
TEST(SubsetExport, ReExportingEveryProductOfASubsetReproducesItButForFileName) {
  testsupport::TempDir dir;
  const fs::path first = dir / "first.ifc";
  ASSERT_TRUE(runExport(fixture("building.ifc"), first, {37, 57, 67}).result.ok);
  const std::unique_ptr<ifclib::File> subset = ifclib::File::open(first);
  ASSERT_TRUE(subset->good());
  // The ids are found by reading the subset, not taken from the first call, so this also shows
  // that no other product slipped in.
  const std::vector<std::int32_t> products = productIds(*subset);
  EXPECT_EQ(products, (std::vector<std::int32_t>{37, 57, 67}));

  // An existing output is replaced whole.
  const fs::path second = dir / "second.ifc";
  // The old text makes a partial overwrite or an append visible in the comparison below.
  writeText(second, "previous output\n");
  const ExportRun again = runExport(first, second, products);
  ASSERT_TRUE(again.result.ok);
  EXPECT_EQ(again.result.elementCount, 3u);
  // The FILE_NAME record is left out of the comparison, as it describes the individual file and
  // may differ between two exports of the same content.
  EXPECT_EQ(withoutFileName(readText(second)), withoutFileName(readText(first)));
  EXPECT_FALSE(fs::exists(dir / "second.ifc.tmp"));
  std::string report;
  // The listed ids exist beside the exported products but were not selected, so they must not have
  // been drawn in.
  EXPECT_EQ(checkSubset(fixture("building.ifc"), first, "--absent 38,43,44,45,46,47,48,49,53", report), 0) << report;
}

TEST(SubsetExport, WebIfcOpensTheSubset) {
  std::string whyNot;
  const std::optional<fs::path> found = testsupport::webIfcModules(whyNot);
  if (!found) GTEST_SKIP() << "independent IFC reader not available: " << whyNot;
  const fs::path& modules = *found;
  testsupport::TempDir dir;
  const fs::path output = dir / "subset.ifc";
  ASSERT_TRUE(runExport(fixture("building.ifc"), output, {37, 57, 67}).result.ok);
  std::string report;
  // Both storeys are expected, since the three products need them, while the property sets are
  // expected to be left out: the export does not add them by itself.
  EXPECT_EQ(webIfcCheck(modules, output,
                        "IFCPROJECT=1 IFCBUILDINGSTOREY=2 IFCWALL=1 IFCFURNITURE=1 IFCSLAB=1 IFCPROPERTYSET=0 "
                        "IFCRELAGGREGATES=4 meshes=?",
                        report),
            0)
      << report;
}

// Builds a product large enough for intermediate reports. Adding it to the text of the building
// fixture lets it share the owner history, placement and context already there.
TEST(SubsetExport, TheCopyReportsEveryHundredEntitiesAndAtTheEnd) {
  // A wall whose polyline has enough points to pass 200 kept entities.
  std::string text = readText(fixture("building.ifc"));
  std::string points;
  std::string extra;
  for (int i = 0; i < 230; ++i) {
    // Points take ids 1000 to 1229 and the entities built on them start at 2000, clear of each
    // other and of the fixture's own ids.
    extra += "#" + std::to_string(1000 + i) + "=IFCCARTESIANPOINT((" + std::to_string(i) + ".,0.));\n";
    // Builds the polyline's member list as "#1000,#1001,...", with the comma in front of every id
    // but the first.
    points += (i ? ",#" : "#") + std::to_string(1000 + i);
  }
  extra += "#2000=IFCPOLYLINE((" + points + "));\n";
  extra += "#2001=IFCSHAPEREPRESENTATION(#10,'Axis','Curve2D',(#2000));\n";
  extra += "#2002=IFCPRODUCTDEFINITIONSHAPE($,$,(#2001));\n";
  extra += "#2003=IFCWALL('0099',#5,'Long',$,$,#30,#2002,$,.STANDARD.);\n";
  // The header section closes with ENDSEC; as well, so the search starts at DATA; to put the
  // records at the end of the data section.
  text.insert(text.find("ENDSEC;", text.find("DATA;")), extra);
  testsupport::TempDir dir;
  writeText(dir / "long.ifc", text);

  const ExportRun run = runExport(dir / "long.ifc", dir / "out.ifc", {2003});
  ASSERT_TRUE(run.result.ok);
  std::vector<Report> copy;
  // The report that opens the phase has a total of 0 and is dropped, which leaves those that tell
  // how far the copy has come.
  for (const Report& report : run.reports)
    if (std::get<0>(report) == B && std::get<2>(report) > 0) copy.push_back(report);
  ASSERT_EQ(copy.size(), 3u);
  // The exact total depends on how many shared entities the wall needs, so it is taken from the
  // last report and only bounded.
  const std::int32_t total = std::get<2>(copy.back());
  // The 230 points, the polyline, its representation, the shape and the wall make 234 entities
  // before the shared ones. A total between 200 and 300 gives exactly three reports: at 100, at
  // 200 and at the end.
  EXPECT_GT(total, 230);
  EXPECT_LT(total, 300);
  EXPECT_EQ(copy, (std::vector<Report>{{B, 100, total}, {B, 200, total}, {B, total, total}}));
}

// One bad value must not cost the user the export: the entity is still written, the attribute
// becomes $, and the log names it.
TEST(SubsetExport, AValueTheSchemaRefusesIsLeftUnsetAndLogged) {
  testsupport::TempDir dir;
  std::string text = readText(fixture("building.ifc"));
  const std::string wall = "#37=IFCWALL('0010',#5,'Wall ''1''',$,$,#30,#36,$,.STANDARD.);";
  // Should the fixture's wall record ever change, find returns npos and replace throws, so the
  // test cannot pass on an unmodified source.
  text.replace(text.find(wall), wall.size(), "#37=IFCWALL('0010',#5,'Wall ''1''',$,$,#30,#36,$,.NOSUCHTYPE.);");
  writeText(dir / "source.ifc", text);

  const ExportRun run = runExport(dir / "source.ifc", dir / "out.ifc", {37});
  ASSERT_TRUE(run.result.ok);
  ASSERT_EQ(run.log.size(), 1u);
  // Only the beginning of the line is fixed here; the rest of the message is left open.
  EXPECT_TRUE(run.log[0].starts_with("[ifc] exportIfcSubset: attribute not copied: #37=IFCWALL")) << run.log[0];
  // The last attribute is unset, and the others must come through as they were, including the
  // doubled quotes within the name.
  EXPECT_NE(readText(dir / "out.ifc").find("#37=IFCWALL('0010',#5,'Wall ''1''',$,$,#30,#36,$,$);"), std::string::npos);
}

// Each failure: its log lines, its progress, and the output as it was.
struct FailureCase {
  const char* what;
  // Makes the case's files in the folder and sets both paths. It may leave the source missing or
  // point the output at the source.
  std::function<void(const testsupport::TempDir&, fs::path& source, fs::path& output)> setUp;
  std::vector<std::int32_t> ids;
  // Called after setUp, so the expected messages can contain the paths it chose.
  std::function<std::vector<std::string>(const fs::path& source, const fs::path& output)> lines;
  bool lastLineIsDetail; // a second line with the file system's reason follows the first
  // An empty list has two readings: with lastLineIsDetail it stands for a failure at the writing
  // stage, without it for an export that reports nothing.
  std::vector<Report> reports;
};

// The cases share one loop: set up the files, record their contents, run the export, compare log
// and progress, then compare the files again.
TEST(SubsetExport, FailuresAreLoggedReportedAndLeaveTheOutputAsItWas) {
  // The usual starting point. The source is a copy, so cases can alter or link it without touching
  // the fixture, and the output already has text that a failed export must preserve.
  const auto sourceCopy = [](const testsupport::TempDir& dir, fs::path& source, fs::path& output) {
    source = dir / "source.ifc";
    fs::copy_file(fixture("building.ifc"), source);
    output = dir / "out.ifc";
    writeText(output, "previous output\n");
  };
  const auto line = [](std::string text) { return "[ifc] exportIfcSubset: " + text + "\n"; };
  // The source was read and building had started when the ids were looked up, so the failure
  // follows {B, 0, 0} with no copy report between them.
  const std::vector<Report> afterIds = {{R, 0, 0}, {R, 1, 1}, {B, 0, 0}, {F, 0, 0}};

  const FailureCase cases[] = {
      {"empty id list", sourceCopy, {},
       [&](const fs::path&, const fs::path&) { return std::vector<std::string>{line("empty product list")}; }, false,
       {}},
      {"source missing",
       [&](const testsupport::TempDir& dir, fs::path& source, fs::path& output) {
         sourceCopy(dir, source, output);
         // The copy stays in the folder under its own name; only the path given to the export
         // leads nowhere.
         source = dir / "missing.ifc";
       },
       {37},
       [&](const fs::path& source, const fs::path&) {
         return std::vector<std::string>{line("source not good: " + source.string())};
       },
       false, {{R, 0, 0}, {F, 0, 0}}},
      {"unknown id", sourceCopy, {37, 999999},
       [&](const fs::path&, const fs::path&) { return std::vector<std::string>{line("product #999999 not found")}; },
       false, afterIds},
      {"negative id", sourceCopy, {-5},
       [&](const fs::path&, const fs::path&) { return std::vector<std::string>{line("product #-5 not found")}; }, false,
       afterIds},
      {"output is the source",
       [&](const testsupport::TempDir& dir, fs::path& source, fs::path& output) {
         sourceCopy(dir, source, output);
         output = source;
       },
       {37},
       [&](const fs::path&, const fs::path& output) {
         return std::vector<std::string>{line("output is the source file: " + output.string())};
       },
       false, {{R, 0, 0}, {F, 0, 0}}},
      {"output names the source through another path",
       [&](const testsupport::TempDir& dir, fs::path& source, fs::path& output) {
         sourceCopy(dir, source, output);
         // The folder has to exist, as the system resolves "sub/.." step by step. The resulting
         // path differs from the source's as text but leads to the same file.
         fs::create_directory(dir / "sub");
         output = dir / "sub" / ".." / "source.ifc";
       },
       {37},
       [&](const fs::path&, const fs::path& output) {
         return std::vector<std::string>{line("output is the source file: " + output.string())};
       },
       false, {{R, 0, 0}, {F, 0, 0}}},
      {"output is a link to the source",
       [&](const testsupport::TempDir& dir, fs::path& source, fs::path& output) {
         sourceCopy(dir, source, output);
         // A link cannot be created over an existing name, so the previous output goes first.
         fs::remove(output);
         fs::create_symlink(source, output);
       },
       {37},
       [&](const fs::path&, const fs::path& output) {
         return std::vector<std::string>{line("output is the source file: " + output.string())};
       },
       false, {{R, 0, 0}, {F, 0, 0}}},
      {"output is a hard link of the source",
       [&](const testsupport::TempDir& dir, fs::path& source, fs::path& output) {
         sourceCopy(dir, source, output);
         fs::remove(output);
         // Both names belong to the file equally and neither is a link to resolve, so comparing
         // resolved paths would find two different files. Only the identity of the file itself
         // shows that writing the output would destroy the source.
         fs::create_hard_link(source, output);
       },
       {37},
       [&](const fs::path&, const fs::path& output) {
         return std::vector<std::string>{line("output is the source file: " + output.string())};
       },
       false, {{R, 0, 0}, {F, 0, 0}}},
      {"a reference would dangle", sourceCopy, {37, 44}, // the property set names its property
       [&](const fs::path&, const fs::path&) {
         // The total is 35: the wall's 34 entities and the requested #44. The copy runs to its end
         // before the open reference is found, so {B, 35, 35} is reported ahead of the failure.
         return std::vector<std::string>{line("#44 refers to #43, which is not part of the subset")};
       },
       false, {{R, 0, 0}, {R, 1, 1}, {B, 0, 0}, {B, 35, 35}, {F, 0, 0}}},
      {"an untyped record cannot be copied",
       [&](const testsupport::TempDir& dir, fs::path& source, fs::path& output) {
         sourceCopy(dir, source, output);
         std::string text = readText(source);
         // The type name is not in the schema, so the reader keeps the record but the exporter
         // cannot recreate it as an entity.
         text.insert(text.find("ENDSEC;", text.find("DATA;")), "#70=IFCNOSUCHENTITY('x');\n");
         writeText(source, text);
       },
       {70},
       // The reader's own warning about the record comes first, on the same log.
       [&](const fs::path& source, const fs::path&) {
         // These lines are written out in full because neither has the "exportIfcSubset: " prefix
         // that the helper adds.
         return std::vector<std::string>{"[ifc] " + source.string() +
                                             ": entity IFCNOSUCHENTITY is not in the IFC4 schema; its 1 instance is "
                                             "kept as untyped records\n",
                                         "[ifc] Failed to copy entity #70: entity IFCNOSUCHENTITY is not "
                                         "in the IFC4 schema\n"};
       },
       false, afterIds},
      {"output folder missing",
       [&](const testsupport::TempDir& dir, fs::path& source, fs::path& output) {
         sourceCopy(dir, source, output);
         // The folder in between is not created, so opening the output fails after reading and
         // building have succeeded.
         output = dir / "no-such-folder" / "out.ifc";
       },
       {37},
       [&](const fs::path&, const fs::path& output) {
         return std::vector<std::string>{line("cannot open output: " + output.string())};
       },
       true, {}},
      {"output is a folder",
       [&](const testsupport::TempDir& dir, fs::path& source, fs::path& output) {
         sourceCopy(dir, source, output);
         fs::remove(output);
         fs::create_directory(output);
         // The recursive listing below picks this file up, so a folder emptied or replaced by the
         // export would be noticed.
         writeText(output / "inside.txt", "kept\n");
       },
       {37},
       [&](const fs::path&, const fs::path& output) {
         return std::vector<std::string>{line("write error: " + output.string())};
       },
       true, {}},
  };
  const auto n = static_cast<std::int32_t>(kWallSubset.size());
  // The progress of a failure that appears only when the output is written: all 34 entities are
  // copied, writing starts, and F follows.
  const std::vector<Report> untilWrite = {{R, 0, 0}, {R, 1, 1}, {B, 0, 0}, {B, n, n}, {W, 0, 0}, {F, 0, 0}};

  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    fs::path source;
    fs::path output;
    c.setUp(dir, source, output);
    const std::string sourceBefore = readText(source);
    std::vector<std::pair<fs::path, std::string>> before;
    // Files are recorded with their full contents, in subfolders too. Links to files count as
    // files and are read through, so an output link that was replaced by other text shows up.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file()) before.emplace_back(entry.path(), readText(entry.path()));

    const ExportRun run = runExport(source, output, c.ids);
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.elementCount, 0u);
    const std::vector<std::string> expected = c.lines(source, output);
    if (c.lastLineIsDetail) {
      // The final line carries the system's own wording, which varies between platforms. Its
      // prefix is checked, while the lines before it must match exactly.
      ASSERT_EQ(run.log.size(), expected.size() + 1);
      EXPECT_TRUE(run.log.back().starts_with("[ifc] exportIfcSubset: ")) << run.log.back();
      EXPECT_EQ(std::vector<std::string>(run.log.begin(), run.log.end() - 1), expected);
    } else {
      EXPECT_EQ(run.log, expected);
    }
    // The empty id list has no reports but no detail line either, so it is held to its empty list
    // and not to untilWrite.
    EXPECT_EQ(run.reports, c.reports.empty() && c.lastLineIsDetail ? untilWrite : c.reports);

    // Nothing was removed, changed or left behind.
    std::vector<std::pair<fs::path, std::string>> after;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file()) after.emplace_back(entry.path(), readText(entry.path()));
    // The order in which a directory is listed is unspecified, so both lists are sorted before
    // they are compared.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(readText(source), sourceBefore);
  }
}

// Real files: half of their products (every other one, so lists are filtered), exported and read
// again; the independent reader confirms the values and that every reference resolves, a
// re-export of all the subset's products reproduces it, and web-ifc opens every subset.
TEST(SubsetExport, SamplesGiveFaithfulSelfContainedSubsets) {
  STELVANE_REQUIRE_SAMPLES();
  const char* const names[] = {
      "edge-cr-line-endings-sjis-vectorworks2013.ifc", // \S\ and \X\ escapes
      "edge-newlines-in-strings-strucad.ifc",
      "ifc2x3-archicad17-wall.ifc",
      "ifc2x3-renga-house.ifc", // '*' where the schema derives nothing
      "ifc2x3-revit2011-wall-with-opening.ifc",
      "ifc2x3-tekla2017-rebar.ifc",
      "ifc4-archicad2018-walls.ifc",
      "ifc4-geometrygym-basin-advanced-brep.ifc",
      "ifc4-revit2019-wall-instance.ifc",
      "ifc4x3-bsi-reinforcing-assembly.ifc",
      "ifc4x3-bsi-wall-extruded-solid.ifc",
  };
  testsupport::TempDir dir;
  // Collects the quoted paths of the subsets for a single web-ifc run after the loop; the files
  // live until then because the folder is declared outside it.
  std::string outputs;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path source = testsupport::samplesDir() / name;
    if (!fs::exists(source)) {
      // A missing sample fails the test, but the loop goes on so that the remaining samples are
      // still checked.
      ADD_FAILURE() << "sample missing";
      continue;
    }
    const std::unique_ptr<ifclib::File> file = ifclib::File::open(source);
    ASSERT_TRUE(file->good());
    const std::vector<std::int32_t> products = productIds(*file);
    std::vector<std::int32_t> chosen;
    // Takes indices 0, 2, 4 and so on: of five products the first, third and fifth. A file with a
    // single product still gives one choice, so the assertion below fails only for a file without
    // products.
    for (std::size_t i = 0; i < products.size(); i += 2) chosen.push_back(products[i]);
    ASSERT_FALSE(chosen.empty());

    const fs::path output = dir / name;
    const ExportRun run = runExport(source, output, chosen);
    ASSERT_TRUE(run.result.ok) << (run.log.empty() ? std::string() : run.log.front());
    // A chosen product may need others that were not chosen, so the count may exceed the selection
    // but not fall below it.
    EXPECT_GE(run.result.elementCount, chosen.size());
    // On real files each log line counts as a failure, even when the export succeeded, since it
    // can mean an attribute that was not copied.
    for (const std::string& line : run.log) ADD_FAILURE() << line;

    const std::unique_ptr<ifclib::File> subset = ifclib::File::open(output);
    ASSERT_TRUE(subset->good());
    EXPECT_EQ(subset->missingReferenceCount(), 0u);
    for (const std::int32_t id : chosen) EXPECT_TRUE(subset->find(id)) << id;
    std::string report;
    EXPECT_EQ(checkSubset(source, output, "", report), 0) << report;

    const fs::path again = dir / ("again-" + std::string(name));
    // Takes all products found in the subset, including those that came along unchosen, which is
    // why both element counts must agree.
    const ExportRun second = runExport(output, again, productIds(*subset));
    ASSERT_TRUE(second.result.ok);
    EXPECT_EQ(second.result.elementCount, run.result.elementCount);
    EXPECT_EQ(withoutFileName(readText(again)), withoutFileName(readText(output)));
    outputs += " " + shellQuote(output.string());
  }

  std::string whyNot;
  const std::optional<fs::path> found = testsupport::webIfcModules(whyNot);
  // The skip comes last, so the comparisons for every sample have already run when web-ifc is not
  // installed.
  if (!found) GTEST_SKIP() << "independent IFC reader not available: " << whyNot;
  const fs::path& modules = *found;
  std::string report;
  const fs::path script = fs::path(STELVANE_SOURCE_DIR) / "tests/ifclib/author/web_ifc_check.js";
  // One process opens all subsets, hence the longer timeout than for a single file. Each file has
  // to keep its one project.
  EXPECT_EQ(runCommand("NODE_PATH=" + shellQuote(modules.string()) + " timeout 300 node " + shellQuote(script.string()) +
                           outputs + " IFCPROJECT=1",
                       report),
            0)
      << report;
}

// Memory that runs out fails the export with the stage it ran out in, and leaves the output as
// it was; injected through the progress report at each stage's start.
TEST(SubsetExport, MemoryThatRunsOutFailsTheExportNamingItsStage) {
  // `done` is needed to tell reports of the same phase apart: reading gives (0, 0) and then (1,
  // 1), and the first case waits for the second of these.
  const struct {
    IfcExportPhase phase;
    std::int32_t done;
    const char* text;
  } cases[] = {
      {R, 1, "memory ran out while reading the source"},
      {B, 0, "memory ran out while building the subset"},
      {W, 0, "memory ran out while writing the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testsupport::TempDir dir;
    const fs::path output = dir / "subset.ifc";
    writeText(output, "old");
    // Stays empty if the export returns normally, so a swallowed allocation failure fails the
    // comparison below.
    std::string what;
    try {
      (void)exportIfcSubset(fixture("building.ifc").string(), output.string(), {37},
                            [&](IfcExportPhase phase, std::int32_t done, std::int32_t) {
                              // Throwing from the callback puts the failure inside the export at a
                              // known point, with no need to exhaust real memory. The exporter has
                              // to turn it into MemoryExhausted with the stage's text; a plain
                              // bad_alloc is not caught here and would fail the test.
                              if (phase == c.phase && done == c.done) throw std::bad_alloc();
                            });
    } catch (const base::MemoryExhausted& error) {
      what = error.what();
    }
    EXPECT_EQ(what, c.text);
    // Holds for the writing stage as well: when its first report arrives, the existing output must
    // not have been truncated.
    EXPECT_EQ(readText(output), "old");
  }
}

// Per-product rows of the bounds dump (triangles and world box), by express id; nothing when the
// dump is not built or fails, with the reason in `whyNot`.
std::optional<std::map<std::int32_t, std::string>> productBounds(const fs::path& file, std::string& whyNot) {
  const std::string dump = STELVANE_BOUNDS_DUMP;
  // An empty macro means the tool was not configured, and a missing file that it was not built;
  // callers skip in both cases.
  if (dump.empty() || !fs::exists(dump)) {
    whyNot = "ifc-bounds-dump is not built";
    return std::nullopt;
  }
  testsupport::TempDir dir;
  const fs::path tsv = dir / "bounds.tsv";
  std::string output;
  if (runCommand(shellQuote(dump) + " --threads 2 --bounds " + shellQuote(tsv.string()) + " " +
                     shellQuote(file.string()),
                 output) != 0) {
    whyNot = "ifc-bounds-dump failed on " + file.string() + ": " + output;
    return std::nullopt;
  }
  std::map<std::int32_t, std::string> rows;
  std::istringstream lines(readText(tsv));
  std::string line;
  // The column titles are read and dropped, as their second field is not a number and std::stoi
  // would throw on it.
  std::getline(lines, line); // the header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string guid, id;
    std::getline(fields, guid, '\t');
    std::getline(fields, id, '\t');
    std::string rest;
    std::getline(fields, rest);
    // A row is keyed by its second column and keeps everything after it, tabs included; the first
    // column is dropped. Should an id come twice, the later row replaces the earlier one.
    rows[std::stoi(id)] = rest;
  }
  return rows;
}

// A column placed on a grid intersection: the extract keeps the grid that lists the axes, so the
// column stands where it stood; the grid is not counted as a product.
TEST(SubsetExport, AGridPlacedColumnKeepsItsGridAndItsPlace) {
  testsupport::TempDir dir;
  const fs::path source = fixture("grid.ifc");
  const fs::path output = dir / "column.ifc";
  const ExportRun run = runExport(source, output, {80});
  ASSERT_TRUE(run.result.ok);
  EXPECT_EQ(run.result.elementCount, 1u);
  for (const std::string& line : run.log) ADD_FAILURE() << line;
  const std::unique_ptr<ifclib::File> subset = ifclib::File::open(output);
  ASSERT_TRUE(subset->good());
  EXPECT_EQ(subset->missingReferenceCount(), 0u);
  // #30 was not in the id list, so the export has to bring it along by itself; the element count
  // of 1 shows that it is not counted.
  EXPECT_TRUE(subset->find(30));
  std::string report;
  EXPECT_EQ(checkSubset(source, output, "", report), 0) << report;

  std::string whyNot;
  const auto bounds = productBounds(output, whyNot);
  if (!bounds) GTEST_SKIP() << whyNot;
  // The column's centre is (4 + 1, 5 + 2) = (5, 7). Half the 0.4 m side either way gives 4.8 to
  // 5.2 in x and 6.8 to 7.2 in y, with z from 0 to 3. The row lists the minimum corner before the
  // maximum, and the 12 triangles are two for each of the box's six faces.
  ASSERT_EQ(bounds->size(), 1u);
  // Intersection (4, 5) of the grid, whose placement stands at (1, 2, 0); a 0.4 m square, 3 m high.
  EXPECT_EQ(bounds->at(80), "IfcColumn\t12\t4.8000\t6.8000\t0.0000\t5.2000\t7.2000\t3.0000");
}

// The grid-placed sample, exported whole, storey by storey and one column alone: every product
// comes back, with its triangles and its box, and nothing else.
TEST(SubsetExport, GridPlacedSampleSubsetsReloadWithEveryProductInPlace) {
  STELVANE_REQUIRE_SAMPLES();
  const fs::path source = testsupport::samplesDir() / "ifc4x3-grid-placed-columns.ifc";
  if (!fs::exists(source)) GTEST_SKIP() << "sample missing: " << source;
  std::string whyNot;
  // The source's own rows are the reference for each subset, so no coordinates have to be written
  // into the test.
  const auto all = productBounds(source, whyNot);
  if (!all) GTEST_SKIP() << whyNot;
  const std::unique_ptr<ifclib::File> file = ifclib::File::open(source);
  ASSERT_TRUE(file->good());

  std::vector<std::pair<std::string, std::vector<std::int32_t>>> selections;
  std::vector<std::int32_t> every;
  // Products are taken from the bounds rows, so "whole" means every product that has geometry to
  // compare.
  for (const auto& [id, row] : *all) every.push_back(id);
  selections.emplace_back("whole", every);
  for (const ifclib::Entity& relationship : file->instancesOfType("IfcRelContainedInSpatialStructure")) {
    std::vector<std::int32_t> storey;
    // Elements without a bounds row are left out, as there would be nothing to compare them with.
    // A relationship left with no elements is passed over, because the export refuses an empty
    // list.
    for (const ifclib::Entity& element : ifclib::entityListAttribute(relationship, "RelatedElements"))
      if (all->contains(element.id())) storey.push_back(element.id());
    if (!storey.empty()) selections.emplace_back("storey of #" + std::to_string(relationship.id()), storey);
  }
  for (const ifclib::Entity& column : file->instancesOfType("IfcColumn")) {
    selections.emplace_back("column #" + std::to_string(column.id()), std::vector<std::int32_t>{column.id()});
    // One column is enough to show that a single product keeps its place without its neighbours.
    break;
  }
  ASSERT_GE(every.size(), 35u); // 25 columns and 10 beams

  testsupport::TempDir dir;
  for (const auto& [what, chosen] : selections) {
    SCOPED_TRACE(what);
    // Every selection writes to the same path, which works because an export replaces an existing
    // output whole.
    const fs::path output = dir / "subset.ifc";
    const ExportRun run = runExport(source, output, chosen);
    ASSERT_TRUE(run.result.ok);
    // Equality is stricter than for the other samples: grids and other helpers that come along
    // must not be counted.
    EXPECT_EQ(run.result.elementCount, chosen.size());
    const auto bounds = productBounds(output, whyNot);
    ASSERT_TRUE(bounds) << whyNot;
    std::map<std::int32_t, std::string> expected;
    for (const std::int32_t id : chosen) expected[id] = all->at(id);
    // Comparing whole maps finds missing and surplus products as well as moved ones. The rows are
    // compared as text, so a box has to agree to the last printed decimal.
    EXPECT_EQ(*bounds, expected);
  }
}

} // namespace
