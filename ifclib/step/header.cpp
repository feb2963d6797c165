/*
 * Reads the HEADER section by parsing one record at a time with ValueParser into a reused buffer,
 * then copying the fields it needs out of that buffer as strings. readHeader drives the pass: it
 * checks the two opening lines, loops over the records up to ENDSEC; and finally checks that the
 * required ones were seen. Only the first failure is kept in the error, and some failures let the
 * loop go on filling the header. refusesHeaderStart makes the opening check alone, on the first
 * piece of a text, with the same byte-order mark handling and message.
 */
#include "ifclib/step/header.h"

#include <algorithm>

#include "ifclib/step/byte_buffer.h"
#include "ifclib/step/encoding.h"
#include "ifclib/step/internal/value_parser.h"
#include "ifclib/step/lexer.h"

namespace ifclib::step {
namespace {

// Fields of one parsed header record, in order.
std::vector<const std::uint8_t*> fields(const ByteBuffer& buffer) {
  // The pointers lead into the buffer, so they hold only until it is truncated or written again.
  // For ('a',$) the result is two pointers, one to a String tag and one to a Null tag.
  std::vector<const std::uint8_t*> out;
  const enc::ListHeader list = enc::listHeader(buffer.data());
  for (const std::uint8_t* p = list.begin; p < list.end; p = enc::skipValue(p)) out.push_back(p);
  return out;
}

std::string textField(const std::vector<const std::uint8_t*>& f, std::size_t i) {
  // A record with too few fields, a $ and a value of another kind all come out as an empty string,
  // so a caller cannot tell them from ''.
  if (i >= f.size() || static_cast<Tag>(*f[i]) != Tag::String) return {};
  return std::string(enc::textOf(f[i]));
}

std::vector<std::string> listField(const std::vector<const std::uint8_t*>& f, std::size_t i) {
  std::vector<std::string> out;
  if (i >= f.size()) return out;
  const Tag tag = static_cast<Tag>(*f[i]);
  // A lone string where a list belongs is taken as a list of one. Elements that are not strings
  // are left out: ('a',$,'b') gives two entries, so positions in the result need not match those
  // in the file.
  if (tag == Tag::String) {
    out.emplace_back(enc::textOf(f[i]));
  } else if (tag == Tag::ListSmall || tag == Tag::ListLarge) {
    const enc::ListHeader list = enc::listHeader(f[i]);
    for (const std::uint8_t* p = list.begin; p < list.end; p = enc::skipValue(p)) {
      if (static_cast<Tag>(*p) == Tag::String) out.emplace_back(enc::textOf(p));
    }
  }
  return out;
}

} // namespace

std::size_t lineAt(std::string_view text, std::size_t offset) noexcept {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') ++line;
    else if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) ++line;
  }
  return line;
}

namespace {

// Counts line feeds alone, so for a text with lone CRs the number can be lower than the one lineAt
// gives.
std::size_t feedLineAt(const char* begin, const char* at) {
  return static_cast<std::size_t>(std::count(begin, at, '\n')) + 1;
}

const char* skipByteOrderMark(std::string_view text) {
  const char* p = text.data();
  if (text.size() >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
      static_cast<unsigned char>(p[2]) == 0xBF)
    p += 3;
  return p;
}

} // namespace

bool readHeader(std::string_view text, Header& header, std::size_t& dataStart, SyntaxError& error) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  bool failed = false;
  // Keeps the first failure; returns false.
  auto failAt = [&](const char* at, std::string message) {
    // A later failure leaves the error untouched. The result is false either way, so a caller can
    // return it directly or ignore it and read on.
    if (failed) return false;
    failed = true;
    error.offset = static_cast<std::size_t>(at - begin);
    error.line = lineAt(text, error.offset);
    error.message = std::move(message);
    return false;
  };
  const char* p = skipByteOrderMark(text);
  const char* commentAt = nullptr;
  auto skip = [&](const char* q) {
    const char* r = lex::skipSpace(q, end, &commentAt);
    return r;
  };
  // "KEYWORD ;" at p; returns the position after ';' or null.
  auto keywordLine = [&](const char* q, std::string_view word) -> const char* {
    if (!lex::atWord(q, end, word)) return nullptr;
    const char* r = skip(q + word.size());
    if (!r || r >= end || *r != ';') return nullptr;
    return r + 1;
  };

  // A missing opening line fails the header, but the records after it are still read for what
  // they say (a file without "HEADER;" still names its schema).
  p = skip(p);
  if (!p) return failAt(commentAt, "comment not closed");
  const char* q = keywordLine(p, "ISO-10303-21");
  if (!q) {
    failAt(p, "missing ISO-10303-21; at the start of the file");
  } else {
    p = skip(q);
    if (!p) return failAt(commentAt, "comment not closed");
  }
  // p moves only past a line that was found. Without HEADER; the loop below therefore tries the
  // same spot as a record.
  q = keywordLine(p, "HEADER");
  if (!q) {
    failAt(p, "missing HEADER; section");
  } else {
    p = q;
  }

  bool haveDescription = false, haveName = false, haveSchema = false;
  ByteBuffer buffer;
  ValueParser parser(buffer);
  while (true) {
    p = skip(p);
    if (!p) return failAt(commentAt, "comment not closed");
    if (p >= end) return failAt(p, "header section not closed by ENDSEC;");
    if (lex::atWord(p, end, "ENDSEC")) {
      q = keywordLine(p, "ENDSEC");
      if (!q) return failAt(p, "expected ';' after ENDSEC");
      p = q;
      break;
    }
    const char* kwEnd = lex::scanKeyword(p, end);
    if (kwEnd == p) return failAt(p, "expected a header record");
    const std::string_view keyword(p, static_cast<std::size_t>(kwEnd - p));
    q = skip(kwEnd);
    if (!q) return failAt(commentAt, "comment not closed");
    if (q >= end || *q != '(') return failAt(q, "expected '(' after " + std::string(keyword));
    // fields() reads the list at the very start of the buffer, so each record has to be written
    // from offset 0.
    buffer.truncate(0);
    const char* after = parser.parseList(q, end);
    if (!after) return failAt(parser.errorAt(), std::string(parser.errorMessage()) + " in " + std::string(keyword));
    // Taken before the white space is skipped, so it points just after the record's own ')'. The
    // backward search for the end of the identifiers relies on that: in (('IFC2X3')) it finds the
    // inner ')' at once.
    const char* listEnd = after;
    after = skip(after);
    if (!after) return failAt(commentAt, "comment not closed");
    if (after >= end || *after != ';') return failAt(after, "expected ';' after " + std::string(keyword));
    p = after + 1;

    const auto f = fields(buffer);
    if (keyword == "FILE_DESCRIPTION") {
      header.fileDescription.description = listField(f, 0);
      header.fileDescription.implementationLevel = textField(f, 1);
      haveDescription = true;
    } else if (keyword == "FILE_NAME") {
      FileName& n = header.fileName;
      n.name = textField(f, 0);
      n.timeStamp = textField(f, 1);
      n.author = listField(f, 2);
      n.organization = listField(f, 3);
      n.preprocessorVersion = textField(f, 4);
      n.originatingSystem = textField(f, 5);
      n.authorization = textField(f, 6);
      haveName = true;
    } else if (keyword == "FILE_SCHEMA") {
      header.fileSchema.identifiers = listField(f, 0);
      header.fileSchema.keywordLine = feedLineAt(begin, kwEnd);
      // The ')' that closes the identifier list: the record's list ends one ')' later.
      const char* identifiersEnd = listEnd - 1;
      while (identifiersEnd > kwEnd && *(identifiersEnd - 1) != ')') --identifiersEnd;
      header.fileSchema.listEndLine = feedLineAt(begin, identifiersEnd);
      haveSchema = true;
    } else if (keyword == "FILE_POPULATION" || keyword == "SECTION_LANGUAGE" || keyword == "SECTION_CONTEXT" ||
               keyword.front() == '!') {
      // Valid header records that say nothing this reader uses.
    } else {
      failAt(kwEnd - keyword.size(), "unknown header record " + std::string(keyword));
    }
  }
  // A failure noted on the way ends here, before dataStart is set, although the header has been
  // filled as far as the records allowed.
  if (failed) return false;
  if (!haveDescription) return failAt(p, "header has no FILE_DESCRIPTION");
  if (!haveName) return failAt(p, "header has no FILE_NAME");
  if (!haveSchema) return failAt(p, "header has no FILE_SCHEMA");
  // The list can be empty although the record was there, as with FILE_SCHEMA(()) or
  // FILE_SCHEMA($).
  if (header.fileSchema.identifiers.empty()) return failAt(p, "FILE_SCHEMA names no schema");
  dataStart = static_cast<std::size_t>(p - begin);
  return true;
}

bool refusesHeaderStart(std::string_view head, SyntaxError& error) {
  static constexpr std::string_view kOpening = "ISO-10303-21";
  const char* const end = head.data() + head.size();
  const char* commentAt = nullptr;
  const char* p = lex::skipSpace(skipByteOrderMark(head), end, &commentAt);
  // The opening word has 12 characters and one more byte must be in view before it is judged; with
  // less the answer stays open. A null p is a comment that may only be cut off by the end of head,
  // so that is no refusal either.
  if (!p || static_cast<std::size_t>(end - p) <= kOpening.size()) return false;
  if (lex::atWord(p, end, kOpening)) return false;
  error.offset = static_cast<std::size_t>(p - head.data());
  error.line = lineAt(head, error.offset);
  error.message = "missing ISO-10303-21; at the start of the file";
  return true;
}

} // namespace ifclib::step
