#pragma once
// Reader of ASCII DXF drawings: the LINE, LWPOLYLINE and CIRCLE entities of the ENTITIES section
// and their XData. Everything else (other sections and entity types, unlisted groups) is skipped;
// binary DXF is refused. No state is kept between calls; every function may run on any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cad/dxf_document.h"

namespace cad {

// Reads the file at `path` into `document`, which is replaced only on success. On failure returns
// false with `error` set to "Failed to open DXF: <path>", "Failed to read DXF: <path>" (followed
// by ": <reason>" when the content cannot be held in memory) or "Failed to parse DXF: <path>:
// <reason>"; never throws for a bad file (memory that runs out while the text is parsed passes
// as std::bad_alloc). Only a regular file is
// read (a FIFO or a device fails to open, a folder fails to read), up to its size when opened.
// The reason is the parser's message with its text made UTF-8 (dxfTextToUtf8); the file's bytes
// in it are excerpts (dxfTextExcerpt).
// A file longer than kDxfHeadBytes whose first code line is already wrong within them fails with
// the parser's message for that line before the rest is read.
[[nodiscard]] bool readDxfFile(const std::string& path, DxfDocument& document, std::string& error);

// How many leading bytes readDxfFile judges a longer file by.
inline constexpr std::size_t kDxfHeadBytes = std::size_t{64} << 10;

// Parses the whole content of a DXF file. Throws std::runtime_error with the first fault's
// message; texts in the document and the message are the file's bytes.
[[nodiscard]] DxfDocument parseDxfText(std::string_view text);

// The group pairs of the text in order. Lines end at line feeds (one carriage return before it is
// dropped); a final line feed ends the last line rather than starting an empty one. Blank lines
// where a code is expected are skipped and counted, so line numbers in messages stay the file's.
// Throws std::runtime_error.
[[nodiscard]] std::vector<DxfGroupPair> tokenizeDxfGroups(std::string_view text);

} // namespace cad
