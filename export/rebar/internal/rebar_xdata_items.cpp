/*
 * Builds the XData items of a bar and decides which kind a property value gets.
 * appendTypedPropertyItems tries the strict integer reader, then the real reader, and falls back
 * to plain text. Both readers refuse a value with anything but spaces and tabs behind the number.
 */
#include "export/rebar/internal/rebar_xdata_items.h"

#include <cmath>
#include <optional>

#include "base/numtext.h"

namespace exports {
namespace {

// A fixed set, equal to isspace in the C locale, so the process locale cannot change how a value
// is typed.
bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool onlySpacesAndTabs(std::string_view rest) {
  for (char c : rest)
    if (c != ' ' && c != '\t') return false;
  return true;
}

// Reads the integer the way strtol(text, &end, 10) does and returns it when it fits 32 bits and
// only spaces and tabs follow it.
std::optional<std::int32_t> readInt32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t firstDigit = i;
  std::int64_t magnitude = 0;
  bool tooLarge = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (!tooLarge) {
      magnitude = magnitude * 10 + (text[i] - '0');
      // The bound is 2^31, one above INT32_MAX, because -2147483648 has that magnitude. Once it is
      // passed, digits are still consumed but no longer added, so a long digit string cannot
      // overflow the 64-bit value.
      if (magnitude > std::int64_t{1} << 31) tooLarge = true;
    }
    ++i;
  }
  if (i == firstDigit || tooLarge || !onlySpacesAndTabs(text.substr(i))) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  // Refuses 2147483648 without a minus sign, which the magnitude test lets through.
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<double> readFiniteReal(std::string_view text) {
  std::size_t consumed = 0;
  const double value = base::parseRealPrefix(text, &consumed);
  if (consumed == 0 || !onlySpacesAndTabs(text.substr(consumed)) || !std::isfinite(value)) return std::nullopt;
  return value;
}

} // namespace

RebarXDataItem makeTextItem(std::string text) {
  RebarXDataItem item;
  item.kind = RebarXDataItemKind::String;
  item.text = std::move(text);
  return item;
}

RebarXDataItem makeInt32Item(std::int32_t value) {
  RebarXDataItem item;
  item.kind = RebarXDataItemKind::Int32;
  item.integer = value;
  return item;
}

RebarXDataItem makeRealItem(double value) {
  RebarXDataItem item;
  item.kind = RebarXDataItemKind::Real;
  item.real = value;
  return item;
}

RebarXDataItem makePointItem(const base::Point& point) {
  RebarXDataItem item;
  item.kind = RebarXDataItemKind::Point;
  item.point = point;
  return item;
}

void appendTypedPropertyItems(std::string_view name, std::string_view value, std::vector<RebarXDataItem>& items) {
  if (name.empty() || value.empty() || value == "null") return;
  // The name goes in first, so an accepted property adds exactly two items, name then value.
  items.push_back(makeTextItem(std::string(name)));
  // The order matters, since an integer text would also read as a real: "12" becomes Int32 12,
  // "12.0" stops the integer reader at the point and becomes Real, "3000000000" exceeds 32 bits
  // and becomes Real, "12 mm" stays a String.
  if (std::optional<std::int32_t> integer = readInt32(value)) {
    items.push_back(makeInt32Item(*integer));
  } else if (std::optional<double> real = readFiniteReal(value)) {
    items.push_back(makeRealItem(*real));
  } else {
    items.push_back(makeTextItem(std::string(value)));
  }
}

} // namespace exports
