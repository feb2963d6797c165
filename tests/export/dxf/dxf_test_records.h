#pragma once
// Fixed bar records shared by the drawing tests. check_rebar_dxf.py knows the records of
// ezdxfCheckRecords() and checks what a DXF reader sees of them; change both together.

#include <string>
#include <vector>

#include "export/dxf/rebar_dxf_records.h"
#include "export/rebar/internal/rebar_xdata_items.h"

namespace dxftest {

inline exports::RebarXDataGroup group(std::string application, std::vector<exports::RebarXDataItem> items) {
  return {std::move(application), std::move(items)};
}

inline exports::RebarXDataItem int16Item(std::int32_t value) {
  exports::RebarXDataItem item;
  item.kind = exports::RebarXDataItemKind::Int16;
  item.integer = value;
  return item;
}

inline std::vector<exports::RebarXDataItem> stdProps(double diameter, double length, std::string name,
                                                      std::string objectType) {
  using namespace exports;
  return {makeTextItem("NominalDiameter"), makeRealItem(diameter), makeTextItem("BarLength"),
          makeRealItem(length),            makeTextItem("Name"),   makeTextItem(std::move(name)),
          makeTextItem("ObjectType"),      makeTextItem(std::move(objectType))};
}

// One bar with three points and the applications "Orvelt", one property set and "StdProps": the
// input of the golden file.
inline std::vector<exports::RebarPolylineRecord> goldenRecords() {
  using namespace exports;
  RebarPolylineRecord bar;
  bar.points = {{0.1, 25.4, -5.0}, {1.0, 2.0, 3.0}, {123.456, 0.0, 1e-13}};
  bar.xdata = {
      group("Orvelt", {makeTextItem("0abcDEF$_gh12345678901"), makeInt32Item(1), makePointItem({0.5, -0.5, 0.0})}),
      group("Pset_ReinforcingBarCommon",
            {makeInt32Item(2), makeTextItem("BarSurface"), makeTextItem("TEXTURED"), makeTextItem("Count"),
             makeInt32Item(4)}),
      group("StdProps", stdProps(16.0, 3000.0, "\xC3\x98" "16\tbar", "")),
  };
  return {bar};
}

// Records with hostile texts and names, for the independent reader.
inline std::vector<exports::RebarPolylineRecord> ezdxfCheckRecords() {
  using namespace exports;
  RebarPolylineRecord a;
  a.points = {{1000.5, -2.25, 0.0}, {1000.5, -2.25, 3000.0}, {1200.0, 0.1, 3000.125}};
  a.xdata = {
      group("Orvelt", {makeTextItem("1xS3BCk291UvhgP2a6eflK"), makeInt32Item(2), makePointItem({10.0, 0.0, 0.0}),
                       makePointItem({0.0, -5.5, 1e-13})}),
      group("Pset_ReinforcingBarCommon",
            {makeInt32Item(2), makeTextItem("Count"), makeInt32Item(12), makeTextItem("Size"), makeRealItem(2.5)}),
      group("StdProps", stdProps(12.0, 2500.75, "Bar\nA\r\n0\nEOF", "Gr\xC3\xB6\xC3\x9F" "e")),
  };
  RebarPolylineRecord b;
  b.points = {{0.0, 0.0, 0.0}, {0.0, 0.0, -1.0}};
  b.xdata = {
      group("Orvelt", {makeTextItem("")}),
      group("Pset:Custom/1", {makeInt32Item(1), makeTextItem("Note"), makeTextItem("a;b")}),
      group("Pset:Custom/1", {makeInt32Item(1), makeTextItem("Flag"), int16Item(7)}),
      group("StdProps", stdProps(8.0, 1.0, "", "B\\X\\41 \\X\\C3\\X\\A9t")),
      group("Line\nbreak", {makeTextItem("v")}),
  };
  RebarPolylineRecord noPoints;
  noPoints.xdata = {group("OnlyInTable", {makeTextItem("x")})};
  return {a, b, noPoints};
}

} // namespace dxftest
