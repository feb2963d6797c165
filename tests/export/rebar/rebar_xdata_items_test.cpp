/*
 * Checks how a property name and its text value become a pair of items at the end of a caller's
 * vector: the name as a string item, then the value as an integer, a real or a string. One table
 * drives the accepted values, with a fresh vector for each row, and a second test covers the
 * inputs that add nothing.
 */
#include "export/rebar/internal/rebar_xdata_items.h"

#include <gtest/gtest.h>

namespace {

using namespace exports;

// Members a row leaves out are checked at their defaults too, so the row for 2.50 also demands
// empty text and integer 0.
struct Expected {
  RebarXDataItemKind kind;
  std::string text;
  std::int32_t integer = 0;
  double real = 0.0;
};

TEST(RebarXDataItems, PropertyValuesAreTypedInOrderIntRealString) {
  // 2147483648 is one above INT32_MAX and so becomes a real, while -2147483648 still fits an
  // integer. Spaces and a trailing tab are tolerated around a number, but a trailing newline makes
  // the whole value a string.
  const struct {
    std::string value;
    Expected expected;
  } cases[] = {
      {"12", {RebarXDataItemKind::Int32, "", 12}},
      {" 42\t", {RebarXDataItemKind::Int32, "", 42}},
      {"-2147483648", {RebarXDataItemKind::Int32, "", INT32_MIN}},
      {"+7  ", {RebarXDataItemKind::Int32, "", 7}},
      {"2147483648", {RebarXDataItemKind::Real, "", 0, 2147483648.0}},
      {"99999999999", {RebarXDataItemKind::Real, "", 0, 99999999999.0}},
      {"2.50", {RebarXDataItemKind::Real, "", 0, 2.5}},
      {"2.5 ", {RebarXDataItemKind::Real, "", 0, 2.5}},
      {"0x1A", {RebarXDataItemKind::Real, "", 0, 26.0}},
      {"1e-3", {RebarXDataItemKind::Real, "", 0, 0.001}},
      {"42abc", {RebarXDataItemKind::String, "42abc"}},
      {"12 mm", {RebarXDataItemKind::String, "12 mm"}},
      {"12\n", {RebarXDataItemKind::String, "12\n"}},
      {"B500B", {RebarXDataItemKind::String, "B500B"}},
      // A DXF real cannot carry these, so they keep their text.
      {"inf", {RebarXDataItemKind::String, "inf"}},
      {"-Infinity", {RebarXDataItemKind::String, "-Infinity"}},
      {"nan", {RebarXDataItemKind::String, "nan"}},
      {"1e999", {RebarXDataItemKind::String, "1e999"}},
      {"NULL", {RebarXDataItemKind::String, "NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<RebarXDataItem> items;
    appendTypedPropertyItems("P", c.value, items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, RebarXDataItemKind::String);
    EXPECT_EQ(items[0].text, "P");
    EXPECT_EQ(items[1].kind, c.expected.kind);
    EXPECT_EQ(items[1].text, c.expected.text);
    EXPECT_EQ(items[1].integer, c.expected.integer);
    EXPECT_EQ(items[1].real, c.expected.real);
  }
}

TEST(RebarXDataItems, EmptyNamesEmptyValuesAndNullGiveNothing) {
  std::vector<RebarXDataItem> items;
  appendTypedPropertyItems("", "x", items);
  appendTypedPropertyItems("Note", "", items);
  appendTypedPropertyItems("Note", "null", items);
  EXPECT_TRUE(items.empty());
  // The leading space is enough to make this an ordinary value, so the name and value items are
  // both added.
  appendTypedPropertyItems("Note", " null", items);
  EXPECT_EQ(items.size(), 2u);
}

} // namespace
