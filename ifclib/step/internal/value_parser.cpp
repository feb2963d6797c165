/*
 * Parses STEP values in one forward pass and appends them to out_ in the tagged byte encoding.
 * parseList and parseValueInline call each other for nested aggregates, and a typed value comes
 * back in through parseValue; depth grows at each such step and is bounded by kMaxNesting. Each
 * parse method takes a position and returns the one just after what it read, or null once fail()
 * has noted the place and message. Bytes written before a failure stay in out_, so a caller that
 * goes on after one has to drop them itself.
 */
#include "ifclib/step/internal/value_parser.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/numtext.h"
#include "ifclib/step/encoding.h"
#include "ifclib/step/lexer.h"
#include "ifclib/step/string_codec.h"

namespace ifclib::step {

void ValueParser::writeText(std::uint8_t tag, const char* text, std::size_t n) {
  // Reserves the tag, the longest possible varint (5 bytes) and the text, then gives back what the
  // length did not need. For n = 200 the length takes two bytes, 0xC8 0x01, so 203 of the 206
  // reserved bytes are kept.
  std::uint8_t* p = out_.grow(1 + 5 + n);
  std::uint8_t* start = p;
  *p++ = tag;
  std::uint32_t v = static_cast<std::uint32_t>(n);
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  if (n) std::memcpy(p, text, n);
  p += n;
  out_.truncate(out_.size() - (1 + 5 + n) + static_cast<std::size_t>(p - start));
}

namespace {

// Powers of ten a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The digits at q, eight at a time, appended to *mantissa (which wraps when there are more than
// 19 digits in all; the caller then takes the exact path). Returns their end.
[[gnu::always_inline]] inline const char* appendDigits(const char* q, const char* end, std::uint64_t* mantissa) {
  std::uint64_t m = *mantissa;
  // Eight bytes are read at once, so this loop runs only while that many remain; the last few
  // digits before the end go one by one below. A count under 8 means the digit run has ended: for
  // "12345,67" n is 5, and the mantissa is multiplied by 10^5 before 12345 is added.
  while (end - q >= 8) {
    const unsigned n = lex::digits::countIn8(q);
    if (n == 0) break;
    m = m * lex::digits::kPow10[n] + lex::digits::valueOf(q, n);
    q += n;
    if (n < 8) {
      *mantissa = m;
      return q;
    }
  }
  while (q < end && lex::isDigit(*q)) {
    m = m * 10 + static_cast<std::uint64_t>(*q - '0');
    ++q;
  }
  *mantissa = m;
  return q;
}

} // namespace

[[gnu::always_inline]] inline const char* ValueParser::parseNumber(const char* p, const char* end) {
  const char* q = p;
  const bool negative = *q == '-';
  if (*q == '+' || *q == '-') ++q;
  // The digits, integer and fraction part alike, go into one mantissa. With at most 19 of them
  // it is exact; with more only the first 19 significant ones are kept, and `significant` keeps
  // counting beyond, so a longer one is known to be inexact.
  std::uint64_t mantissa = 0;
  int significant = 0;
  const char* digits = q;
  q = appendDigits(q, end, &mantissa);
  if (q == digits) return fail(p, "expected a number");
  const char* digitsEnd = q;
  bool real = false;
  int exponent = 0;
  // Fraction digits go on in the same mantissa and the exponent makes up for them: 12.50 gives
  // mantissa 1250 and exponent -2. A point with no digits after it, as in "1.", still makes the
  // number a real.
  if (q < end && *q == '.') {
    real = true;
    const char* fraction = q + 1;
    q = appendDigits(fraction, end, &mantissa);
    exponent = -static_cast<int>(q - fraction);
  }
  const std::ptrdiff_t written = (digitsEnd - digits) + (real ? -exponent : 0);
  if (written <= 19) {
    significant = mantissa == 0 ? 0 : static_cast<int>(written); // leading zeros do not matter then
  } else {
    // Rare: count significant digits as they come and keep the first 19.
    mantissa = 0;
    exponent = 0;
    for (const char* d = digits; d < q; ++d) {
      // Leading zeros are not significant but still lower the exponent when they follow the point:
      // twenty zeros after the point and then 15 give mantissa 15, exponent -22 and significant 2.
      // Digits past the 19th change only the count, which sends the number to the general
      // conversion below.
      if (*d == '.') continue;
      const bool fractionDigit = d > digitsEnd;
      if (significant < 19) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*d - '0');
        if (fractionDigit) --exponent;
      }
      significant += significant > 0 || *d != '0';
    }
  }
  if (q < end && (*q == 'E' || *q == 'e')) {
    const char* e = q + 1;
    const bool minus = e < end && *e == '-';
    if (e < end && (*e == '+' || *e == '-')) ++e;
    const char* ed = e;
    int power = 0;
    while (e < end && lex::isDigit(*e)) {
      // The power stops growing once it has reached 100000, so a very long exponent cannot
      // overflow the int. Such a value is far outside the table of exact powers and is left to the
      // general conversion.
      if (power < 100000) power = power * 10 + (*e - '0');
      ++e;
    }
    if (e == ed) return fail(q, "malformed exponent");
    real = true;
    exponent += minus ? -power : power;
    q = e;
  }
  if (!real) {
    // Nineteen digits fit in 64 unsigned bits. A longer integer is added up again from its first
    // digit with an overflow check at each step, since it may still be in range thanks to leading
    // zeros.
    std::uint64_t v = mantissa; // exact up to 19 digits
    if (digitsEnd - digits > 19) v = 0;
    for (const char* d = digitsEnd - digits > 19 ? digits : digitsEnd; d < digitsEnd; ++d) {
      const std::uint64_t digit = static_cast<std::uint64_t>(*d - '0');
      if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fail(p, "integer out of range");
      v = v * 10 + digit;
    }
    // The negative side reaches one further: -9223372036854775808 is accepted, the same digits
    // without the sign are not. Negating as unsigned gives that lowest value without signed
    // overflow.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (v > limit) return fail(p, "integer out of range");
    const std::int64_t value = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) {
      std::uint8_t* o = out_.grow(enc::fixedSize(Tag::Int32));
      o[0] = static_cast<std::uint8_t>(Tag::Int32);
      std::int32_t v32 = static_cast<std::int32_t>(value);
      std::memcpy(o + 1, &v32, 4);
    } else {
      std::uint8_t* o = out_.grow(enc::fixedSize(Tag::Int64));
      o[0] = static_cast<std::uint8_t>(Tag::Int64);
      std::memcpy(o + 1, &value, 8);
    }
    return q;
  }
  double value;
  // A mantissa of at most 53 bits and a power of ten that are both exact doubles give the
  // correctly rounded value in one multiplication or division (IEEE rounds that one operation),
  // the same double the general conversion finds; that covers nearly every real a writer emits.
  // Leading zeros after the point count in `exponent` but not in `significant`.
  if (significant <= 19 && mantissa <= (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
    const double m = static_cast<double>(mantissa);
    value = exponent < 0 ? m / kExactPowers[-exponent] : m * kExactPowers[exponent];
    if (negative) value = -value;
  } else {
    // The whole token, sign and exponent included, is converted again from the text, because the
    // mantissa may have lost digits. The conversion has to use all of it, and an infinite result
    // is refused.
    std::size_t used = 0;
    const std::string_view token(p, static_cast<std::size_t>(q - p));
    value = base::parseRealPrefix(token, &used);
    if (used != token.size()) return fail(p, "malformed real");
    if (!std::isfinite(value)) return fail(p, "real out of range");
  }
  // Whole numbers that fit a signed byte take 2 bytes instead of 9: "3." becomes RealSmall, 2.5
  // and 128. stay Real. Negative zero stays Real too, as an integer byte would lose its sign.
  if (value >= -128.0 && value <= 127.0 && value == std::trunc(value) && !(value == 0.0 && std::signbit(value))) {
    std::uint8_t* o = out_.grow(enc::fixedSize(Tag::RealSmall));
    o[0] = static_cast<std::uint8_t>(Tag::RealSmall);
    o[1] = static_cast<std::uint8_t>(static_cast<std::int8_t>(value));
  } else {
    std::uint8_t* o = out_.grow(enc::fixedSize(Tag::Real));
    o[0] = static_cast<std::uint8_t>(Tag::Real);
    std::memcpy(o + 1, &value, 8);
  }
  return q;
}

const char* ValueParser::parseValue(const char* p, const char* end, int depth) {
  return parseValueInline(p, end, depth);
}

// The body of parseValue, inlined into the aggregate loop: one call less per parameter, and
// most parameters are a number, a reference or a '$'.
[[gnu::always_inline]] inline const char* ValueParser::parseValueInline(const char* p, const char* end, int depth) {
  if (p >= end) return fail(p, "expected a value");
  const char c = *p;
  switch (c) {
    case '$':
      out_.push(static_cast<std::uint8_t>(Tag::Null));
      return p + 1;
    case '*':
      out_.push(static_cast<std::uint8_t>(Tag::Derived));
      return p + 1;
    case '(':
      return parseList(p, end, depth + 1);
    case '#': {
      std::uint64_t id = 0;
      // Ids go up to 2^31 - 1. The id itself is stored here; turning it into an instance index is
      // a later step.
      const char* q = lex::digits::readId(p + 1, end, 0x7FFFFFFF, &id);
      if (!q) return fail(p, "instance id out of range");
      if (q == p + 1) return fail(p, "expected an instance id after '#'");
      if (id == 0) return fail(p, "instance id 0");
      std::uint8_t* o = out_.grow(enc::fixedSize(Tag::Ref));
      o[0] = static_cast<std::uint8_t>(Tag::Ref);
      enc::storeU32(o + 1, static_cast<std::uint32_t>(id));
      // Counts references at whatever depth they are written, including those inside lists and
      // typed values.
      ++references_;
      return q;
    }
    case '\'': {
      bool plain = true;
      const char* close = lex::scanString(p, end, &plain);
      if (!close) return fail(p, "string not closed");
      const std::string_view raw(p + 1, static_cast<std::size_t>(close - p - 1));
      // A plain string is copied straight from the input. The others go through scratch_, because
      // decoding can change the length and writeText needs the final one before it writes the
      // text.
      if (plain) {
        writeText(static_cast<std::uint8_t>(Tag::String), raw.data(), raw.size());
      } else {
        scratch_.clear();
        decodeString(raw, scratch_);
        writeText(static_cast<std::uint8_t>(Tag::String), scratch_.data(), scratch_.size());
      }
      return close + 1;
    }
    case '"': {
      const char* q = p + 1;
      while (q < end && *q != '"') {
        const char h = *q;
        const bool hex = lex::isDigit(h) || (h >= 'A' && h <= 'F') || (h >= 'a' && h <= 'f');
        if (!hex) return q < end ? fail(q, "malformed binary") : fail(p, "binary not closed");
        ++q;
      }
      if (q >= end) return fail(p, "binary not closed");
      // The first digit must be 0 to 3, as it tells how many bits of the digits after it are
      // unused; an empty "" is therefore malformed.
      if (q == p + 1 || p[1] < '0' || p[1] > '3') return fail(p, "malformed binary");
      writeText(static_cast<std::uint8_t>(Tag::Binary), p + 1, static_cast<std::size_t>(q - p - 1));
      return q + 1;
    }
    case '.': {
      const char* q = p + 1;
      while (q < end && (lex::isKeywordChar(*q)) && *q != '-') ++q;
      if (q >= end || *q != '.' || q == p + 1) return fail(p, "malformed enumeration");
      const std::size_t n = static_cast<std::size_t>(q - p - 1);
      // The length is stored in one byte, which sets the limit of 255.
      if (n > 255) return fail(p, "enumeration name too long");
      std::uint8_t* o = out_.grow(2 + n);
      o[0] = static_cast<std::uint8_t>(Tag::Enum);
      o[1] = static_cast<std::uint8_t>(n);
      std::memcpy(o + 2, p + 1, n);
      return q + 1;
    }
    default:
      break;
  }
  // A number starts with a sign or a digit. A leading '.' has already been taken as an
  // enumeration, so .5 is not read as a real.
  if (c == '+' || c == '-' || lex::isDigit(c)) return parseNumber(p, end);
  if (lex::isKeywordStart(c)) {
    const char* kwEnd = lex::scanKeyword(p, end);
    const std::size_t n = static_cast<std::size_t>(kwEnd - p);
    if (n > 255) return fail(p, "type name too long");
    const char* q = lex::skipSpace(kwEnd, end);
    if (!q) return fail(kwEnd, "comment not closed");
    if (q >= end || *q != '(') return fail(q, "expected '(' after a type name");
    // Typed values can nest without passing through parseList, so the depth has to be checked here
    // as well; otherwise a long chain such as A(A(A(... could use up the stack.
    if (depth + 1 >= kMaxNesting) return fail(p, "values nested too deeply");
    // The name goes out before the inner value is parsed, because readers expect the value right
    // behind it. IFCLABEL('x') takes 13 bytes: tag, length 8 and the name, then the String tag,
    // length 1 and x.
    std::uint8_t* o = out_.grow(2 + n);
    o[0] = static_cast<std::uint8_t>(Tag::Typed);
    o[1] = static_cast<std::uint8_t>(n);
    std::memcpy(o + 2, p, n);
    const char* inner = lex::skipSpace(q + 1, end);
    if (!inner) return fail(q, "comment not closed");
    inner = parseValue(inner, end, depth + 1);
    if (!inner) return nullptr;
    const char* close = lex::skipSpace(inner, end);
    if (!close) return fail(inner, "comment not closed");
    if (close >= end || *close != ')') return fail(close, "a typed value takes exactly one parameter");
    return close + 1;
  }
  if (c == ',' || c == ')') return fail(p, "missing value");
  return fail(p, "unexpected character");
}

const char* ValueParser::parseList(const char* p, const char* end, int depth) {
  if (depth >= kMaxNesting) return fail(p, "aggregates nested too deeply");
  // Kept as an offset and turned into an address only after the elements are written, so it stays
  // right even if out_ moves while it grows.
  const std::size_t header = out_.size();
  // The count and span are known only at the end, so room for the small header is left here and
  // filled in afterwards.
  out_.grow(4);
  const char* open = p;
  ++p;
  std::uint32_t count = 0;
  p = lex::skipSpace(p, end);
  if (!p) return fail(open, "comment not closed");
  if (p < end && *p == ')') {
    ++p;
  } else {
    while (true) {
      p = parseValueInline(p, end, depth);
      if (!p) return nullptr;
      ++count;
      const char* q = lex::skipSpace(p, end);
      if (!q) return fail(p, "comment not closed");
      p = q;
      if (p >= end) return fail(open, "aggregate not closed");
      // After a comma the loop demands another value, so (1,) fails with "missing value" at the
      // ')'.
      if (*p == ',') {
        q = lex::skipSpace(p + 1, end);
        if (!q) return fail(p, "comment not closed");
        p = q;
        continue;
      }
      if (*p == ')') {
        ++p;
        break;
      }
      return fail(p, "expected ',' or ')'");
    }
  }
  // The span covers the elements without the header: (1,$) has count 2 and span 6, five bytes for
  // the Int32 and one for the Null.
  const std::size_t span = out_.size() - header - 4;
  if (count < 256 && span < 65536) {
    std::uint8_t* h = out_.data() + header;
    h[0] = static_cast<std::uint8_t>(Tag::ListSmall);
    h[1] = static_cast<std::uint8_t>(count);
    std::uint16_t s = static_cast<std::uint16_t>(span);
    std::memcpy(h + 2, &s, 2);
  } else {
    if (span > 0xFFFFFFF0u) return fail(open, "aggregate too large");
    // The large header takes 9 bytes instead of the 4 left free, so the elements move up by 5
    // before it is written. Source and target overlap, hence memmove. A list of 256 $ comes here
    // on its count alone, its span being just 256.
    out_.grow(5);
    std::uint8_t* h = out_.data() + header;
    std::memmove(h + 9, h + 4, span);
    h[0] = static_cast<std::uint8_t>(Tag::ListLarge);
    enc::storeU32(h + 1, count);
    enc::storeU32(h + 5, static_cast<std::uint32_t>(span));
  }
  return p;
}

} // namespace ifclib::step
