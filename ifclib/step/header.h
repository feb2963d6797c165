#pragma once
// The HEADER section of an exchange structure: the three records every IFC file carries.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ifclib::step {

struct FileDescription {
  std::vector<std::string> description;
  std::string implementationLevel; // "2;1"
};

struct FileName {
  std::string name;
  std::string timeStamp;
  std::vector<std::string> author;
  std::vector<std::string> organization;
  std::string preprocessorVersion;
  std::string originatingSystem;
  std::string authorization;
};

struct FileSchema {
  std::vector<std::string> identifiers; // as written, e.g. "IFC2X3"
  // The lines (1-based, counted at line feeds only) of the record's keyword and of the ')' that
  // closes its list of identifiers; 0 when the record was not read.
  std::size_t keywordLine = 0;
  std::size_t listEndLine = 0;
};

struct Header {
  FileDescription fileDescription;
  FileName fileName;
  FileSchema fileSchema;
};

// Where and why reading stopped. `offset` is a byte offset into the input, `line` is 1-based
// (a line ends at LF, CR LF or a lone CR).
struct SyntaxError {
  std::size_t offset = 0;
  std::size_t line = 0;
  std::string message;
};

[[nodiscard]] std::size_t lineAt(std::string_view text, std::size_t offset) noexcept;

// Reads "ISO-10303-21;" and the HEADER section (a UTF-8 byte-order mark before it is skipped).
// On success fills `header`, sets `dataStart` to the first byte after the header's ENDSEC; and
// returns true. Returns false with `error` set when the header is missing or malformed: the
// three records FILE_DESCRIPTION, FILE_NAME and FILE_SCHEMA must all be there (FILE_SCHEMA with
// at least one identifier); the other records of the header schema and user-defined ('!')
// records are skipped; any other record makes the header invalid. Fields of a record that are
// unset or of another kind than expected read as empty. After a missing "ISO-10303-21;" or
// "HEADER;" line, or an unknown record, the records that follow are still read into `header`
// (until ENDSEC; or one that cannot be read), so a failed header still tells its schema; `error`
// keeps the first failure.
[[nodiscard]] bool readHeader(std::string_view text, Header& header, std::size_t& dataStart, SyntaxError& error);

// True, with `error` set as readHeader sets it, when `head`, the first bytes of a longer text,
// already shows that the text does not start with "ISO-10303-21" (after a byte-order mark, white
// space and comments). False when it might: a comment or white space that runs past `head`
// leaves it open.
[[nodiscard]] bool refusesHeaderStart(std::string_view head, SyntaxError& error);

} // namespace ifclib::step
