#pragma once
// Text primitives of the ASCII DXF writer: groups, reals, handles and escaped strings.
//
// A DXF file is a sequence of groups; each group is its code in decimal, a line feed, its value
// text and a line feed. The writer appends groups to one growing string.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace exports {

// Appends one group: the code in decimal, then the value text as given. The caller guarantees
// the value holds no line break; texts from outside go through escapeDxfText first.
void dxfGroup(std::string& text, int code, std::string_view value);
void dxfGroupInt(std::string& text, int code, std::int32_t value);
void dxfGroupReal(std::string& text, int code, double value);

// A group with its value, for the fixed runs of groups that every drawing repeats: such a run is
// written from a table, one group per element in table order.
struct DxfIntGroup {
  int code;
  std::int32_t value;
};
struct DxfRealGroup {
  int code;
  double value;
};
void dxfGroups(std::string& text, std::span<const DxfIntGroup> groups);
void dxfGroups(std::string& text, std::span<const DxfRealGroup> groups);

// The value text of a real group: the binary value's expansion with 16 fraction digits ("%.16f"),
// trailing zeros dropped down to one fraction digit. Non-finite values and magnitudes below
// 1e-12 give "0.0". 25.4 gives "25.3999999999999986". A value whose fixed text would be longer
// than kDxfMaxFixedRealBytes (magnitudes from about 1e46) is written as "%.17G" instead
// ("1.0000000000000001E+300").
inline constexpr std::size_t kDxfMaxFixedRealBytes = 63;
[[nodiscard]] std::string formatDxfReal(double value);

// Upper-case hexadecimal without leading zeros ("%lX").
[[nodiscard]] std::string formatDxfHandle(std::uint32_t value);

// The handle counter that ties one drawing's sections together. The drawing's writer owns it for
// the length of the drawing (writeRebarDxf makes a fresh one per call), so drawings written at
// the same time, on one thread or on several, never share handles.
class DxfHandleCounter {
public:
  // Increments the counter and returns the new value as a handle text; the first handle is "1".
  [[nodiscard]] std::string next() { return formatDxfHandle(++last_); }
  // The last handle handed out (0 before the first).
  [[nodiscard]] std::uint32_t last() const noexcept { return last_; }

private:
  std::uint32_t last_ = 0;
};

// Makes any text safe as a 1000 string: the text, already decoded from the file (a backslash in it
// is its own character, never the start of an escape), is read as UTF-8 leniently
// (base::Utf8Mode::Lenient: a byte that starts no sequence, or whose sequence the text cuts off,
// stands for its own value), and every code point outside 32 to 126 written as "\U+%04X".
// The result is printable ASCII, so it never spans two lines.
[[nodiscard]] std::string escapeDxfText(std::string_view text);

// The longest value a 1000 string may have: readers refuse a drawing with a longer one.
inline constexpr std::size_t kDxfMaxXDataStringBytes = 255;

// escapeDxfText cut to at most `maxBytes` bytes at the end of a whole character, so that an
// escape is never split.
[[nodiscard]] std::string escapeDxfText(std::string_view text, std::size_t maxBytes);

} // namespace exports
