#pragma once
// Stage 2 of reading: the parameters of one record, from STEP text into the compact encoding of
// encoding.h. Strings are decoded to UTF-8 here; references keep their express id until the
// model resolves them.

#include <cstddef>
#include <string>

#include "ifclib/step/byte_buffer.h"

namespace ifclib::step {

// Aggregates nested deeper than this are rejected, so hostile input cannot exhaust the stack.
inline constexpr int kMaxNesting = 256;

class ValueParser {
public:
  explicit ValueParser(ByteBuffer& out) : out_(out) {}
  ValueParser(const ValueParser&) = delete;
  ValueParser& operator=(const ValueParser&) = delete;

  // `p` points at '('. Writes the aggregate and returns the position after its ')', or null on
  // malformed input; then errorAt()/errorMessage() say where and why and the buffer may hold a
  // partial value (the caller truncates it).
  [[nodiscard]] const char* parseList(const char* p, const char* end, int depth = 0);

  // How many references (#id) the parser has written so far.
  [[nodiscard]] std::size_t references() const noexcept { return references_; }

  [[nodiscard]] const char* errorAt() const noexcept { return errorAt_; }
  [[nodiscard]] const char* errorMessage() const noexcept { return errorMessage_; }

private:
  [[nodiscard]] const char* parseValue(const char* p, const char* end, int depth);
  [[nodiscard]] const char* parseValueInline(const char* p, const char* end, int depth);
  [[nodiscard]] const char* parseNumber(const char* p, const char* end);
  const char* fail(const char* at, const char* message) noexcept {
    errorAt_ = at;
    errorMessage_ = message;
    return nullptr;
  }
  void writeText(std::uint8_t tag, const char* text, std::size_t n);

  ByteBuffer& out_;
  std::string scratch_;
  std::size_t references_ = 0;
  const char* errorAt_ = nullptr;
  const char* errorMessage_ = "";
};

} // namespace ifclib::step
