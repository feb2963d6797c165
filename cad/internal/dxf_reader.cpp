/*
 * Reads a DXF file in two passes: the text is cut into pairs of group code and value, then a state
 * machine walks the pairs and collects the LINE, LWPOLYLINE and CIRCLE records of the ENTITIES
 * section. An entity has no end mark of its own, so it is completed when the next code 0 arrives;
 * required fields are checked and outlines sampled at that point. Errors travel as exceptions up
 * to readDxfFile, which turns them into a message and false, except when memory runs out during
 * parsing. The caller's document is replaced only after a complete parse.
 */
#include "cad/internal/dxf_reader.h"

#include <new>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "base/numtext.h"
#include "cad/internal/dxf_contour.h"
#include "cad/internal/dxf_reader_text.h"
#include "cad/internal/text_encoding.h"
#include "platform/read_file.h"

namespace cad {
namespace {

bool isBlank(std::string_view line) {
  for (char c : line) {
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')) return false;
  }
  return true;
}

// Makes CRLF and LF files give the same values. A second carriage return stays part of the line.
void dropOneCarriageReturn(std::string_view& line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
}

// Codes left out of this list, such as 1004, go on to entityGroup, whose switches ignore them.
bool isXDataCode(std::int32_t code) {
  return code == 1000 || code == 1001 || code == 1002 || code == 1003 || code == 1005 ||
         (code >= 1010 && code <= 1013) || (code >= 1020 && code <= 1023) || (code >= 1030 && code <= 1033) ||
         (code >= 1040 && code <= 1042) || code == 1050 || code == 1070 || code == 1071;
}

// Real is the fallback only because the caller passes codes accepted by isXDataCode and has
// already dealt with 1001 and 1002.
DxfXDataKind xdataKindOf(std::int32_t code) {
  if (code == 1070) return DxfXDataKind::Int16;
  if (code == 1071) return DxfXDataKind::Int32;
  if (code == 1000 || code == 1003 || code == 1005) return DxfXDataKind::Text;
  return DxfXDataKind::Real;
}

// Code 1001 opens a group, and every later value belongs to the newest group until the next 1001.
// The groups are those of one entity, so a value cannot run over into the next entity's data.
void parseXDataPair(std::int32_t code, std::string_view rawValue, std::vector<DxfXDataGroup>& groups) {
  std::string value = trimWhitespace(rawValue);
  if (code == 1001) {
    groups.push_back({std::move(value), {}});
    return;
  }
  if (groups.empty())
    throw std::runtime_error("XData group code " + base::formatInt(code) + " encountered before an APPID");
  // Leaving braces out also matters to readers that address values by position: a stored brace
  // would shift every value after it.
  if (code == 1002) return; // braces structure the data for AutoCAD only
  DxfXDataGroup& group = groups.back();
  const std::string context =
      "XData group code " + base::formatInt(code) + " in APPID '" + dxfTextExcerpt(group.appId) + "'";
  DxfXDataValue item;
  item.kind = xdataKindOf(code);
  switch (item.kind) {
  case DxfXDataKind::Text:
    break;
  case DxfXDataKind::Real:
    item.real = parseStrictReal(value, context);
    break;
  case DxfXDataKind::Int16:
    item.integer = parseStrictInt16(value, context);
    // Integers are stored as a real too, next to the exact integer.
    item.real = static_cast<double>(item.integer);
    break;
  case DxfXDataKind::Int32:
    item.integer = parseStrictInt32(value, context);
    item.real = static_cast<double>(item.integer);
    break;
  }
  // The text is kept for numbers as well. It is moved only here, after the parsers above have read
  // it.
  item.text = std::move(value);
  group.values.push_back(std::move(item));
}

// The walk over the pairs: section state, sticky structure flags and the entity in progress.
class EntityParser {
public:
  // Throws on the first broken rule, and hands out the document only when the ENTITIES section was
  // seen and closed and EOF was reached. The document is moved out at the end, so one parser
  // serves one run.
  DxfDocument run(const std::vector<DxfGroupPair>& pairs) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const DxfGroupPair& pair = pairs[i];
      if (pair.code == 0) {
        const std::string word = toUpperAscii(trimWhitespace(pair.value));
        if (word == "SECTION") {
          flush();
          // The section's name comes in a later code 2 pair; until then its content is treated as
          // uninteresting.
          state_ = State::OtherSection;
          sectionSeen_ = true;
        } else if (word == "ENDSEC") {
          // This looks at the state before it is reset below; only the end of ENTITIES counts, not
          // that of another section.
          if (state_ == State::Entities) entitiesClosed_ = true;
          flush();
          state_ = State::Outside;
        } else if (word == "EOF") {
          if (!entitiesClosed_) throw std::runtime_error("DXF is missing ENDSEC for the ENTITIES section");
          flush();
          // EOF has to be the last pair. Blank lines after it do no harm, as the tokenizer makes
          // no pair from them.
          if (i + 1 < pairs.size()) throw std::runtime_error("DXF contains data after EOF");
          eofSeen_ = true;
          break;
        } else if (state_ == State::Entities) {
          // flush() picks the record to store by type_, so it must run before type_ takes the new
          // name.
          flush();
          type_ = word;
        }
        continue;
      }
      if (state_ != State::Entities) {
        if (pair.code == 2 && type_.empty()) {
          // Table, block and object names pass through here as well; only ENTITIES matters.
          if (toUpperAscii(trimWhitespace(pair.value)) == "ENTITIES") {
            state_ = State::Entities;
            entitiesSeen_ = true;
          } else {
            state_ = State::OtherSection;
          }
        }
        continue;
      }
      if (isXDataCode(pair.code)) {
        // Entities of other types have no record, so their XData is passed over without being
        // parsed, and bad numbers in it raise no error.
        if (std::vector<DxfXDataGroup>* xdata = currentXData()) parseXDataPair(pair.code, pair.value, *xdata);
        continue;
      }
      entityGroup(pair);
    }
    // Matters when the pairs run out without EOF: an incomplete last entity is then reported ahead
    // of the missing markers below. After EOF nothing is in progress and the call changes nothing.
    flush();
    if (!sectionSeen_) throw std::runtime_error("DXF has no SECTION marker");
    if (!entitiesSeen_) throw std::runtime_error("DXF has no ENTITIES section");
    if (!entitiesClosed_) throw std::runtime_error("DXF is missing ENDSEC for the ENTITIES section");
    if (!eofSeen_) throw std::runtime_error("DXF is missing EOF");

    for (std::size_t k = 0; k < document_.lwPolylines.size(); ++k) {
      // Keys are trimmed and upper case, so a lookup has to prepare its handle the same way.
      // Polylines without a handle are left out, and of two with the same handle the later one
      // wins. The map holds positions in lwPolylines, so that list must not be reordered
      // afterwards.
      std::string key = toUpperAscii(trimWhitespace(document_.lwPolylines[k].handle));
      if (!key.empty()) document_.lwPolylineByHandle[std::move(key)] = k;
    }
    return std::move(document_);
  }

private:
  enum class State { Outside, OtherSection, Entities };

  // Points into the record in progress, which flush() moves away and resets, so the result must
  // not be kept beyond the current pair. Null means the entity's type is not collected.
  std::vector<DxfXDataGroup>* currentXData() {
    if (type_ == "LINE") return &line_.xdata;
    if (type_ == "LWPOLYLINE") return &polyline_.xdata;
    if (type_ == "CIRCLE") return &circle_.xdata;
    return nullptr;
  }

  double real(const DxfGroupPair& pair) const {
    return parseStrictReal(pair.value, "DXF " + type_ + " group code " + base::formatInt(pair.code));
  }
  std::int32_t int32(const DxfGroupPair& pair) const {
    return parseStrictInt32(pair.value, "DXF " + type_ + " group code " + base::formatInt(pair.code));
  }

  // Stores one pair in the record in progress; codes without a case are ignored. Required
  // coordinates set a flag as well, because 0 is a valid coordinate and could not show that the
  // code was absent.
  void entityGroup(const DxfGroupPair& pair) {
    const std::int32_t code = pair.code;
    if (type_ == "LINE") {
      switch (code) {
      case 5: line_.handle = trimWhitespace(pair.value); break;
      case 8: line_.layer = trimWhitespace(pair.value); break;
      case 10: line_.start.x = real(pair); lineHas10_ = true; break;
      case 20: line_.start.y = real(pair); lineHas20_ = true; break;
      case 30: line_.start.z = real(pair); break;
      case 11: line_.end.x = real(pair); lineHas11_ = true; break;
      case 21: line_.end.y = real(pair); lineHas21_ = true; break;
      case 31: line_.end.z = real(pair); break;
      default: break;
      }
    } else if (type_ == "LWPOLYLINE") {
      switch (code) {
      case 5: polyline_.handle = trimWhitespace(pair.value); break;
      case 8: polyline_.layer = trimWhitespace(pair.value); break;
      case 10: {
        const double x = real(pair);
        // A new code 10 ends the vertex before it, which must have its y by now. The last vertex
        // has no successor and is checked in flush().
        if (vertexStarted_ && !newestHas20_) throw std::runtime_error("LWPOLYLINE vertex is missing group code 20");
        polyline_.vertices.push_back({x, 0.0, 0.0});
        vertexStarted_ = true;
        newestHas20_ = false;
        break;
      }
      case 20: {
        const double y = real(pair);
        // Before the first code 10 there is no vertex to fill: the number must still parse, but it
        // is dropped. Code 42 below works the same way.
        if (vertexStarted_) {
          polyline_.vertices.back().y = y;
          newestHas20_ = true;
        }
        break;
      }
      case 42: {
        const double bulge = real(pair);
        if (vertexStarted_) polyline_.vertices.back().bulge = bulge;
        break;
      }
      case 38: polyline_.elevation = real(pair); break;
      // Only the lowest bit means closed: 129 gives a closed polyline, 128 an open one.
      case 70: polyline_.closed = (int32(pair) & 1) != 0; break;
      case 90: declaredCount_ = int32(pair); has90_ = true; break;
      case 210: polyline_.extrusion.x = real(pair); break;
      case 220: polyline_.extrusion.y = real(pair); break;
      case 230: polyline_.extrusion.z = real(pair); break;
      // These values are not kept, but parsing them still rejects a drawing with a malformed
      // number here.
      case 30:
      case 39: (void)real(pair); break;
      case 91: (void)int32(pair); break;
      default: break;
      }
    } else if (type_ == "CIRCLE") {
      switch (code) {
      case 5: circle_.handle = trimWhitespace(pair.value); break;
      case 8: circle_.layer = trimWhitespace(pair.value); break;
      case 10: circle_.centre.x = real(pair); circleHas10_ = true; break;
      case 20: circle_.centre.y = real(pair); circleHas20_ = true; break;
      case 30: circle_.centre.z = real(pair); break;
      case 40: circle_.radius = real(pair); circleHas40_ = true; break;
      case 210:
      case 220:
      case 230: (void)real(pair); break;
      default: break;
      }
    }
  }

  // Completes the entity in progress and returns every record to its defaults.
  void flush() {
    // Entities of other types match no branch and are only reset.
    if (type_ == "LINE") {
      if (!(lineHas10_ && lineHas20_ && lineHas11_ && lineHas21_))
        throw std::runtime_error("LINE is missing a required endpoint coordinate");
      document_.lines.push_back(std::move(line_));
    } else if (type_ == "LWPOLYLINE") {
      if (vertexStarted_ && !newestHas20_) throw std::runtime_error("LWPOLYLINE vertex is missing group code 20");
      if (polyline_.vertices.empty()) throw std::runtime_error("LWPOLYLINE has no vertices");
      // The count is compared only if code 90 was given. The sign is tested before the cast, which
      // would turn -1 into a huge size.
      if (has90_ && (declaredCount_ < 0 || static_cast<std::size_t>(declaredCount_) != polyline_.vertices.size()))
        throw std::runtime_error("LWPOLYLINE vertex count does not match group code 90");
      // The contour has to be filled before the move, which leaves polyline_ without its vertices.
      sampleLwPolylineContour(polyline_);
      document_.lwPolylines.push_back(std::move(polyline_));
    } else if (type_ == "CIRCLE") {
      if (!(circleHas10_ && circleHas20_ && circleHas40_))
        throw std::runtime_error("CIRCLE is missing a required center or radius");
      document_.circles.push_back(std::move(circle_));
    }
    // The records may have been moved from, and no value of one entity may reach the next, so all
    // of them start afresh whatever the type was.
    line_ = DxfLine{};
    polyline_ = DxfLwPolyline{};
    circle_ = DxfCircle{};
    lineHas10_ = lineHas20_ = lineHas11_ = lineHas21_ = false;
    vertexStarted_ = newestHas20_ = has90_ = false;
    declaredCount_ = 0;
    circleHas10_ = circleHas20_ = circleHas40_ = false;
    // With type_ empty another flush() stores nothing, so section marks, EOF and the end of run()
    // can each call it without knowing whether an entity is open.
    type_.clear();
  }

  DxfDocument document_;
  State state_ = State::Outside;
  bool sectionSeen_ = false;
  bool entitiesSeen_ = false;
  bool entitiesClosed_ = false;
  bool eofSeen_ = false;
  // Upper-case name of the entity in progress; empty when there is none.
  std::string type_;

  DxfLine line_;
  bool lineHas10_ = false, lineHas20_ = false, lineHas11_ = false, lineHas21_ = false;
  DxfLwPolyline polyline_;
  bool vertexStarted_ = false, newestHas20_ = false, has90_ = false;
  std::int32_t declaredCount_ = 0;
  DxfCircle circle_;
  bool circleHas10_ = false, circleHas20_ = false, circleHas40_ = false;
};

std::string groupCodeContext(std::size_t lineNumber) {
  return "DXF group code at line " + base::formatInt(static_cast<std::int64_t>(lineNumber));
}

// Throws what tokenizeDxfGroups throws for the first code line when `head`, the first bytes of a
// longer text, already shows that line is no group code; returns when it might be one. A first
// line complete in the head is judged as the tokenizer judges it (the text goes on, so its value
// line is there). A first line that runs past the head can only be a code if it holds nothing but
// white space, digits and signs; otherwise its message is known too, as it quotes the line's
// start, when that start is long enough for the excerpt and plain ASCII.
void refuseFirstCodeLine(std::string_view head) {
  std::size_t pos = 0;
  std::size_t lineNumber = 0;
  while (pos < head.size()) {
    const std::size_t feed = head.find('\n', pos);
    // Blank lines are counted too, so that the line number in the message equals the tokenizer's.
    ++lineNumber;
    std::string_view line = head.substr(pos, (feed == std::string_view::npos ? head.size() : feed) - pos);
    // With its line feed inside the head the line is complete. Only blank lines continue the loop;
    // the first other line settles the matter, either by the throw or by returning.
    if (feed != std::string_view::npos) {
      dropOneCarriageReturn(line);
      if (isBlank(line)) {
        pos = feed + 1;
        continue;
      }
      (void)parseStrictInt32(line, groupCodeContext(lineNumber));
      return;
    }
    constexpr std::size_t kQuotedStart = 1024;
    const std::size_t first = line.find_first_not_of(" \t\n\v\f\r");
    // Too little of the line is visible to quote it as the full parse would, so the decision is
    // left to the tokenizer.
    if (first == std::string_view::npos || line.size() - first < kQuotedStart) return;
    const std::string_view start = line.substr(first, kQuotedStart);
    for (const char c : start)
      if (static_cast<unsigned char>(c) >= 0x80) return;
    if (line.find_first_not_of("0123456789+- \t\v\f\r", first) == std::string_view::npos) return;
    (void)parseStrictInt32(line, groupCodeContext(lineNumber));
    return;
  }
}

} // namespace

// Splits the text into pairs of a code line and the value line after it. Blank lines are skipped
// only where a code is expected; after a code, a blank line is that code's value. Values keep
// their surrounding spaces, so users trim them where needed. Throws when a code is no 32-bit
// integer or the text ends before its value.
std::vector<DxfGroupPair> tokenizeDxfGroups(std::string_view text) {
  std::vector<DxfGroupPair> pairs;
  std::size_t pos = 0;
  std::size_t lineNumber = 0;
  // A line exists while text remains; a final line feed does not start an empty last line.
  auto nextLine = [&](std::string_view& line) {
    if (pos >= text.size()) return false;
    const std::size_t feed = text.find('\n', pos);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    line = text.substr(pos, end - pos);
    pos = feed == std::string_view::npos ? text.size() : feed + 1;
    ++lineNumber;
    return true;
  };
  std::string_view codeLine;
  while (nextLine(codeLine)) {
    dropOneCarriageReturn(codeLine);
    if (isBlank(codeLine)) continue;
    // Reading the value line advances lineNumber, but both messages below have to name the code's
    // line.
    const std::size_t codeLineNumber = lineNumber;
    std::string_view valueLine;
    if (!nextLine(valueLine))
      throw std::runtime_error("Malformed DXF: missing value for group code at line " +
                               base::formatInt(static_cast<std::int64_t>(codeLineNumber)));
    dropOneCarriageReturn(valueLine);
    const std::int32_t code = parseStrictInt32(codeLine, groupCodeContext(codeLineNumber));
    // The value is copied, so the pairs do not depend on the text staying alive.
    pairs.push_back({code, std::string(valueLine)});
  }
  return pairs;
}

DxfDocument parseDxfText(std::string_view text) {
  const std::vector<DxfGroupPair> pairs = tokenizeDxfGroups(text);
  return EntityParser{}.run(pairs);
}

// Returns true with the document replaced, or false with the reason in error and the document as
// it was. A bad_alloc thrown while parsing is passed on to the caller instead.
bool readDxfFile(const std::string& path, DxfDocument& document, std::string& error) {
  std::string content;
  platform::ReadFileStatus status = platform::ReadFileStatus::ReadFailed;
  try {
    // A huge file that is no drawing is told by its first line: judged before the rest is read.
    std::string head;
    // One byte more than the head is asked for: getting it proves that the file goes on, which
    // refuseFirstCodeLine relies on. Shorter files and failed head reads skip the early check, and
    // the full read below deals with them.
    if (platform::readRegularFileHead(std::filesystem::path(path), kDxfHeadBytes + 1, head) ==
            platform::ReadFileStatus::Ok &&
        head.size() > kDxfHeadBytes) {
      head.resize(kDxfHeadBytes);
      try {
        refuseFirstCodeLine(head);
      } catch (const std::exception& e) {
        // Worded like the parse failure further down, so the caller sees the same message
        // whichever check refused the file.
        error = "Failed to parse DXF: " + path + ": " + dxfTextToUtf8(e.what());
        return false;
      }
    }
    status = platform::readRegularFile(std::filesystem::path(path), content);
  } catch (const std::exception& e) {
    // Only memory for the content can run out here; the read has failed, for this reason.
    error = "Failed to read DXF: " + path + ": " + e.what();
    return false;
  }
  switch (status) {
  case platform::ReadFileStatus::Ok:
    break;
  case platform::ReadFileStatus::OpenFailed:
    error = "Failed to open DXF: " + path;
    return false;
  case platform::ReadFileStatus::ReadFailed:
    error = "Failed to read DXF: " + path;
    return false;
  }
  try {
    // Parsing goes into a local document, so a throw halfway leaves the caller's untouched.
    DxfDocument parsed = parseDxfText(content);
    document = std::move(parsed);
  } catch (const std::bad_alloc&) {
    // Memory that runs out while the text is parsed says nothing about the drawing.
    throw;
  } catch (const std::exception& e) {
    error = "Failed to parse DXF: " + path + ": " + dxfTextToUtf8(e.what());
    return false;
  } catch (...) {
    error = "Failed to parse DXF: " + path + ": unknown parser failure";
    return false;
  }
  return true;
}

} // namespace cad
