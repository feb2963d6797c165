/*
 * Builds a whole DXF drawing of reinforcing-bar polylines in one string: header, classes, tables,
 * blocks, entities, objects and the end mark. Each writer appends pairs of group code and value,
 * so the order of calls is the order in the file. Fixed handles are allocated before the first
 * section because early parts refer to objects written much later; the remaining handles come from
 * a shared counter as records are written. The line type table stores a handle that the dimension
 * style table then reads. The header carries a placeholder for the handle seed, which is replaced
 * once the last handle has been given out.
 */
#include "export/dxf/dxf_drawing.h"

#include "export/dxf/internal/dxf_application_names.h"
#include "export/dxf/internal/dxf_text.h"

namespace exports {
namespace {

// The header's seed placeholder, replaced once the last handle is known.
constexpr std::string_view kSeedPlaceholder = "$HANDSEED\n5\nFFFF\n";

// Opens a table that the caller fills with records and closes with endTable. The count must agree
// with the number of records that follow; the owner "0" means that the table itself has no owner.
void beginTable(std::string& text, std::string_view name, const std::string& handle, std::int32_t count) {
  dxfGroup(text, 0, "TABLE");
  dxfGroup(text, 2, name);
  dxfGroup(text, 5, handle);
  dxfGroup(text, 330, "0");
  dxfGroup(text, 100, "AcDbSymbolTable");
  dxfGroupInt(text, 70, count);
}

void endTable(std::string& text) { dxfGroup(text, 0, "ENDTAB"); }

// Puts the record's handle in group 5 and its table as the owner in group 330, then the general
// subclass marker before the specific one. Groups that belong to the specific record type follow
// from the caller.
void beginRecord(std::string& text, std::string_view type, const std::string& handle, const std::string& owner,
                 std::string_view subclass) {
  dxfGroup(text, 0, type);
  dxfGroup(text, 5, handle);
  dxfGroup(text, 330, owner);
  dxfGroup(text, 100, "AcDbSymbolTableRecord");
  dxfGroup(text, 100, subclass);
}

// One name and the object it leads to. The handle is held by pointer, so the string must live
// until writeDictionary returns.
struct DictionaryEntry {
  std::string_view name;
  const std::string* handle;
  // 350 is a soft-owner reference; 360, used for the layer states, is a hard-owner one.
  int code = 350;
};

// An empty entry list still gives a complete dictionary, which is how the unused ones are written.
void writeDictionary(std::string& text, const std::string& handle, const std::string& owner,
                     std::initializer_list<DictionaryEntry> entries) {
  dxfGroup(text, 0, "DICTIONARY");
  dxfGroup(text, 5, handle);
  dxfGroup(text, 330, owner);
  dxfGroup(text, 100, "AcDbDictionary");
  // Flag 280 makes the entries hard-owned, and 281 keeps the existing record when duplicates are
  // merged.
  dxfGroupInt(text, 280, 1);
  dxfGroupInt(text, 281, 1);
  // A reader pairs each name with the handle after it, so the two groups must stay together in
  // this order.
  for (const DictionaryEntry& entry : entries) {
    dxfGroup(text, 3, entry.name);
    dxfGroup(text, entry.code, *entry.handle);
  }
}

// Writes an empty block: BLOCK and ENDBLK follow each other directly, both owned by the block
// record. The drawing's entities are not put here but go to the ENTITIES section with the same
// record as their owner.
void writeBlock(std::string& text, const std::string& block, const std::string& blockEnd, const std::string& record,
                std::string_view name, std::int32_t paperSpace) {
  beginDxfEntity(text, "BLOCK", block, record);
  // 1 marks the block of paper space, 0 that of model space.
  dxfGroupInt(text, 67, paperSpace);
  dxfGroupInt(text, 8, 0);
  dxfGroup(text, 100, "AcDbBlockBegin");
  // The name must equal the one in the block record table; it is repeated in group 3 below.
  dxfGroup(text, 2, name);
  dxfGroupInt(text, 70, 0);
  dxfGroupReal(text, 10, 0.0);
  dxfGroupReal(text, 20, 0.0);
  dxfGroupReal(text, 30, 0.0);
  dxfGroup(text, 3, name);
  dxfGroup(text, 4, "");
  beginDxfEntity(text, "ENDBLK", blockEnd, record);
  dxfGroupInt(text, 8, 0);
  dxfGroup(text, 100, "AcDbBlockEnd");
}

// A layout is a plot settings part followed by a layout part. Codes 1 and 76 occur in both with
// different meanings, so each group has to stay after its own subclass marker.
void writeLayout(std::string& text, const DxfFixedHandles& h, const std::string& handle, std::string_view name,
                 std::int32_t plotFlags, std::int32_t tabOrder, const std::string& blockRecord) {
  dxfGroup(text, 0, "LAYOUT");
  dxfGroup(text, 5, handle);
  dxfGroup(text, 330, h.layoutDictionary);
  dxfGroup(text, 100, "AcDbPlotSettings");
  dxfGroup(text, 1, "");
  dxfGroup(text, 2, "none_device");
  dxfGroup(text, 4, "ISO_A4_(210.00_x_297.00_MM)");
  dxfGroup(text, 6, "");
  // Margins of 7.5 at the left and right and 20 at the bottom and top, then a sheet of 210 by 297
  // millimetres. The sheet size has to agree with the media name above; 142 and 143 set a scale of
  // 1 to 1.
  static constexpr DxfRealGroup kPaper[] = {
      {40, 7.5}, {41, 20.0}, {42, 7.5}, {43, 20.0}, {44, 210.0}, {45, 297.0}, {46, 0.0},
      {47, 0.0}, {48, 0.0},  {49, 0.0}, {140, 0.0}, {141, 0.0},  {142, 1.0},  {143, 1.0}};
  dxfGroups(text, kPaper);
  dxfGroupInt(text, 70, plotFlags);
  dxfGroupInt(text, 72, 1);
  dxfGroupInt(text, 73, 1);
  dxfGroupInt(text, 74, 1);
  dxfGroup(text, 7, "");
  dxfGroupInt(text, 75, 0);
  dxfGroupInt(text, 76, 0);
  dxfGroupInt(text, 77, 2);
  dxfGroupInt(text, 78, 300);
  dxfGroupReal(text, 147, 1.0);
  dxfGroupReal(text, 148, 0.0);
  dxfGroupReal(text, 149, 0.0);
  dxfGroup(text, 100, "AcDbLayout");
  dxfGroup(text, 1, name);
  dxfGroupInt(text, 71, tabOrder);
  // The limits span the sheet turned sideways, measured from the margin corner: -20 to 277 is 297
  // wide and -7.5 to 202.5 is 210 high. Without margins 257 by 195 remain, and the extents run
  // from 10 to 90 percent of that: 25.7 to 231.3 and 19.5 to 175.5. The last groups are the origin
  // and the X and Y axes of the coordinate system.
  static constexpr DxfRealGroup kLimits[] = {
      {10, -20.0}, {20, -7.5}, {11, 277.0}, {21, 202.5}, {12, 0.0},   {22, 0.0},   {32, 0.0},
      {14, 25.7},  {24, 19.5}, {34, 0.0},   {15, 231.3}, {25, 175.5}, {35, 0.0},   {146, 0.0},
      {13, 0.0},   {23, 0.0},  {33, 0.0},   {16, 1.0},   {26, 0.0},   {36, 0.0},   {17, 0.0},
      {27, 1.0},   {37, 0.0}};
  dxfGroups(text, kLimits);
  dxfGroupInt(text, 76, 0);
  // A second 330 with another role: the first named the owner, this one the block record shown by
  // the layout. That record points back with group 340, so both ends must name the same pair.
  dxfGroup(text, 330, blockRecord);
}

} // namespace

// A header variable is its name in group 9 followed by its values; a point takes three of them.
void writeHeaderPoint(std::string& text, std::string_view name, double x, double y, double z) {
  dxfGroup(text, 9, name);
  dxfGroupReal(text, 10, x);
  dxfGroupReal(text, 20, y);
  dxfGroupReal(text, 30, z);
}

// The caller passes the group code because it depends on the variable: $CECOLOR uses 62, $ATTMODE
// 70 and $CELWEIGHT 370.
void writeHeaderInt(std::string& text, std::string_view name, int code, std::int32_t value) {
  dxfGroup(text, 9, name);
  dxfGroupInt(text, code, value);
}

void writeHeaderReal(std::string& text, std::string_view name, int code, double value) {
  dxfGroup(text, 9, name);
  dxfGroupReal(text, code, value);
}

void writeHeaderString(std::string& text, std::string_view name, int code, std::string_view value) {
  dxfGroup(text, 9, name);
  dxfGroup(text, code, value);
}

// Every value here is a constant, so the header is the same for each drawing until the handle seed
// is patched.
void writeHeaderSection(std::string& t) {
  dxfGroup(t, 0, "SECTION");
  dxfGroup(t, 2, "HEADER");
  // Tells readers which format rules apply. The handles, owners and subclass markers in the other
  // sections are written to suit it.
  writeHeaderString(t, "$ACADVER", 1, "AC1015");
  writeHeaderString(t, "$DWGCODEPAGE", 3, "ANSI_1252");
  // Must come out exactly as kSeedPlaceholder spells it, with the same code, value and line ends,
  // because writeRebarDxf searches for that text.
  writeHeaderString(t, "$HANDSEED", 5, "FFFF");
  writeHeaderReal(t, "$ANGBASE", 50, 0.0);
  writeHeaderString(t, "$ANGDIR", 70, "0");
  writeHeaderInt(t, "$ATTMODE", 70, 1);
  writeHeaderInt(t, "$AUNITS", 70, 0);
  writeHeaderInt(t, "$AUPREC", 70, 0);
  // Colour 256 means by layer, in line with the "ByLayer" line type and the line weight of -1
  // below.
  writeHeaderInt(t, "$CECOLOR", 62, 256);
  writeHeaderReal(t, "$CELTSCALE", 40, 1.0);
  writeHeaderString(t, "$CELTYPE", 6, "ByLayer");
  writeHeaderInt(t, "$CELWEIGHT", 370, -1);
  writeHeaderString(t, "$CLAYER", 8, "0");
  writeHeaderInt(t, "$CMLJUST", 70, 0);
  writeHeaderReal(t, "$CMLSCALE", 40, 20.0);
  writeHeaderString(t, "$CMLSTYLE", 2, "Standard");
  writeHeaderString(t, "$DIMSTYLE", 2, "Standard");
  writeHeaderReal(t, "$TEXTSIZE", 40, 2.5);
  writeHeaderString(t, "$TEXTSTYLE", 7, "Standard");
  writeHeaderInt(t, "$LUNITS", 70, 2);
  writeHeaderInt(t, "$LUPREC", 70, 4);
  writeHeaderInt(t, "$MIRRTEXT", 70, 0);
  writeHeaderInt(t, "$EXTNAMES", 290, 1);
  writeHeaderPoint(t, "$INSBASE", 0.0, 0.0, 0.0);
  // 0 declares no unit, so the coordinates carry no scale of their own.
  writeHeaderInt(t, "$INSUNITS", 70, 0);
  writeHeaderReal(t, "$LTSCALE", 40, 1.0);
  writeHeaderInt(t, "$LWDISPLAY", 290, 0);
  writeHeaderInt(t, "$PDMODE", 70, 0);
  writeHeaderReal(t, "$PDSIZE", 40, 0.0);
  writeHeaderInt(t, "$PLINEGEN", 70, 0);
  writeHeaderInt(t, "$PSLTSCALE", 70, 1);
  writeHeaderInt(t, "$SPLINESEGS", 70, 8);
  writeHeaderInt(t, "$SURFU", 70, 6);
  writeHeaderInt(t, "$SURFV", 70, 6);
  // Fixed dates, so that the same bars always give the same file.
  writeHeaderReal(t, "$TDCREATE", 40, 2461195.6478791);
  writeHeaderReal(t, "$TDUCREATE", 40, 2461195.56454576);
  writeHeaderReal(t, "$TDUPDATE", 40, 2461195.6478791);
  writeHeaderReal(t, "$TDUUPDATE", 40, 2461195.56454576);
  writeHeaderReal(t, "$TDINDWG", 40, 0.0);
  writeHeaderPoint(t, "$UCSORG", 0.0, 0.0, 0.0);
  writeHeaderPoint(t, "$UCSXDIR", 1.0, 0.0, 0.0);
  writeHeaderPoint(t, "$UCSYDIR", 0.0, 1.0, 0.0);
  // The dimension variables repeat the "Standard" style from writeDimStyleTable: $DIMASZ 0.18 is
  // its group 41 and $DIMEXO 0.0625 its group 42. Change both places together, or the current
  // settings will differ from the style they name.
  writeHeaderInt(t, "$DIMADEC", 70, 0);
  writeHeaderInt(t, "$DIMALT", 70, 0);
  writeHeaderInt(t, "$DIMALTD", 70, 2);
  writeHeaderReal(t, "$DIMALTF", 40, 25.4);
  writeHeaderReal(t, "$DIMALTRND", 40, 0.0);
  writeHeaderInt(t, "$DIMALTTD", 70, 2);
  writeHeaderInt(t, "$DIMALTTZ", 70, 0);
  writeHeaderInt(t, "$DIMALTU", 70, 2);
  writeHeaderInt(t, "$DIMALTZ", 70, 0);
  writeHeaderString(t, "$DIMAPOST", 1, "[]");
  writeHeaderInt(t, "$DIMATFIT", 70, 3);
  writeHeaderInt(t, "$DIMAUNIT", 70, 0);
  writeHeaderReal(t, "$DIMASZ", 40, 0.18);
  writeHeaderInt(t, "$DIMAZIN", 70, 0);
  writeHeaderInt(t, "$DIMSAH", 70, 0);
  writeHeaderString(t, "$DIMBLK", 1, "");
  writeHeaderString(t, "$DIMLDRBLK", 1, "");
  writeHeaderReal(t, "$DIMCEN", 40, 0.09);
  writeHeaderInt(t, "$DIMCLRD", 70, 0);
  writeHeaderInt(t, "$DIMCLRE", 70, 0);
  writeHeaderInt(t, "$DIMCLRT", 70, 0);
  writeHeaderInt(t, "$DIMDEC", 70, 4);
  writeHeaderReal(t, "$DIMDLE", 40, 0.0);
  writeHeaderReal(t, "$DIMDLI", 40, 0.38);
  // 46 is the character code of the full stop, used as the decimal separator; group 278 of the
  // dimension style repeats it.
  writeHeaderInt(t, "$DIMDSEP", 70, 46);
  writeHeaderReal(t, "$DIMEXE", 40, 0.18);
  writeHeaderReal(t, "$DIMEXO", 40, 0.0625);
  writeHeaderInt(t, "$DIMFXLON", 70, 0);
  writeHeaderReal(t, "$DIMFXL", 40, 1.0);
  writeHeaderReal(t, "$DIMGAP", 40, 0.09);
  writeHeaderInt(t, "$DIMJUST", 70, 0);
  writeHeaderReal(t, "$DIMLFAC", 40, 1.0);
  writeHeaderInt(t, "$DIMLUNIT", 70, 2);
  // A line weight of -2 means by block.
  writeHeaderInt(t, "$DIMLWD", 70, -2);
  writeHeaderInt(t, "$DIMLWE", 70, -2);
  writeHeaderString(t, "$DIMPOST", 1, "<>");
  writeHeaderReal(t, "$DIMRND", 40, 0.0);
  writeHeaderReal(t, "$DIMSCALE", 40, 1.0);
  writeHeaderInt(t, "$DIMSD1", 70, 0);
  writeHeaderInt(t, "$DIMSD2", 70, 0);
  writeHeaderInt(t, "$DIMSE1", 70, 0);
  writeHeaderInt(t, "$DIMSE2", 70, 0);
  writeHeaderInt(t, "$DIMSOXD", 70, 0);
  writeHeaderInt(t, "$DIMTAD", 70, 0);
  writeHeaderInt(t, "$DIMTDEC", 70, 4);
  writeHeaderReal(t, "$DIMTFAC", 40, 1.0);
  writeHeaderInt(t, "$DIMTIH", 70, 0);
  writeHeaderInt(t, "$DIMTIX", 70, 0);
  writeHeaderReal(t, "$DIMTM", 40, 0.0);
  writeHeaderInt(t, "$DIMTMOVE", 70, 0);
  writeHeaderInt(t, "$DIMTOFL", 70, 0);
  writeHeaderInt(t, "$DIMTOH", 70, 0);
  writeHeaderInt(t, "$DIMTOL", 70, 0);
  writeHeaderInt(t, "$DIMLIM", 70, 0);
  writeHeaderInt(t, "$DIMTOLJ", 70, 1);
  writeHeaderReal(t, "$DIMTP", 40, 0.0);
  writeHeaderReal(t, "$DIMTXT", 40, 0.18);
  writeHeaderInt(t, "$DIMTXTDIRECTION", 70, 0);
  writeHeaderInt(t, "$DIMTZIN", 70, 0);
  writeHeaderInt(t, "$DIMZIN", 70, 0);
  writeHeaderInt(t, "$DIMFRAC", 70, 0);
  writeHeaderString(t, "$DIMLTYPE", 6, "ByBlock");
  writeHeaderString(t, "$DIMLTEX1", 6, "ByBlock");
  writeHeaderString(t, "$DIMLTEX2", 6, "ByBlock");
  dxfGroup(t, 0, "ENDSEC");
}

// Declares the class of the RASTERVARIABLES object that writeObjectsSection emits. The record name
// and the C++ class name must match the ones written there.
void writeClassesSection(std::string& t) {
  dxfGroup(t, 0, "SECTION");
  dxfGroup(t, 2, "CLASSES");
  dxfGroup(t, 0, "CLASS");
  dxfGroup(t, 1, "RASTERVARIABLES");
  dxfGroup(t, 2, "AcDbRasterVariables");
  dxfGroup(t, 3, "ISM");
  dxfGroupInt(t, 90, 0);
  dxfGroupInt(t, 280, 0);
  dxfGroupInt(t, 281, 0);
  dxfGroup(t, 0, "ENDSEC");
}

// Extended data may only name applications registered in this table. The handles are taken in list
// order, so the same list gives the same handles. Names are written as they come, one record each,
// so the list should hold no duplicates.
void writeAppIdTable(std::string& t, const std::vector<std::string>& appIds, const DxfFixedHandles& h,
                     DxfHandleCounter& counter) {
  // With no extended data the table is left out altogether and no handle is used.
  if (appIds.empty()) return;
  beginTable(t, "APPID", h.appIdTable, static_cast<std::int32_t>(appIds.size()));
  for (const std::string& name : appIds) {
    beginRecord(t, "APPID", counter.next(), h.appIdTable, "AcDbRegAppTableRecord");
    dxfGroup(t, 2, name);
    dxfGroupInt(t, 70, 0);
  }
  endTable(t);
}

void writeVportTable(std::string& t, const DxfFixedHandles& h, DxfHandleCounter& counter) {
  beginTable(t, "VPORT", h.vportTable, 1);
  beginRecord(t, "VPORT", counter.next(), h.vportTable, "AcDbViewportTableRecord");
  // The reserved name of the viewport configuration that is shown when the drawing opens.
  dxfGroup(t, 2, "*Active");
  dxfGroupInt(t, 70, 0);
  // A plan view: the direction (0, 0, 1) looks straight down the Z axis at a target in the origin.
  // The view is 10 units high with an aspect ratio of 1 and is not fitted to the bars.
  static constexpr DxfRealGroup kView[] = {
      {10, 0.0}, {20, 0.0}, {11, 1.0},  {21, 1.0},  {12, 0.0}, {22, 0.0}, {13, 0.0},
      {23, 0.0}, {14, 0.5}, {24, 0.5},  {15, 10.0}, {25, 10.0}, {16, 0.0}, {26, 0.0},
      {36, 1.0}, {17, 0.0}, {27, 0.0},  {37, 0.0},  {40, 10.0}, {41, 1.0}};
  dxfGroups(t, kView);
  dxfGroupInt(t, 75, 0);
  dxfGroupInt(t, 76, 1);
  endTable(t);
}

// Takes the handles by mutable reference because it stores the one of "ByBlock" for later. The
// table count of 3 has to follow the length of the list below.
void writeLineTypeTable(std::string& t, DxfFixedHandles& h, DxfHandleCounter& counter) {
  beginTable(t, "LTYPE", h.ltypeTable, 3);
  struct LineType {
    std::string_view name;
    std::string_view description;
  };
  static constexpr LineType kTypes[] = {{"Continuous", "Solid line"}, {"ByLayer", ""}, {"ByBlock", ""}};
  for (const LineType& type : kTypes) {
    const std::string handle = counter.next();
    // writeDimStyleTable reads this handle, so this table must be written before it.
    if (type.name == "ByBlock") h.byBlockLinetype = handle;
    beginRecord(t, "LTYPE", handle, h.ltypeTable, "AcDbLinetypeTableRecord");
    dxfGroup(t, 2, type.name);
    dxfGroupInt(t, 70, 0);
    dxfGroup(t, 3, type.description);
    dxfGroupInt(t, 72, 65);
    // No dash elements and a pattern length of 0 make a solid line.
    dxfGroupInt(t, 73, 0);
    dxfGroupReal(t, 40, 0.0);
  }
  endTable(t);
}

// Spelled out instead of using beginTable, because the extension dictionary group has to sit
// between the table's handle and its owner.
void writeLayerTable(std::string& t, const DxfFixedHandles& h) {
  dxfGroup(t, 0, "TABLE");
  dxfGroup(t, 2, "LAYER");
  dxfGroup(t, 5, h.layerTable);
  dxfGroup(t, 102, "{ACAD_XDICTIONARY");
  // Refers to a dictionary that comes only in the objects section, which works because its handle
  // was allocated beforehand. That dictionary names this table as its owner.
  dxfGroup(t, 360, h.layerTableXDictionary);
  dxfGroup(t, 102, "}");
  dxfGroup(t, 330, "0");
  dxfGroup(t, 100, "AcDbSymbolTable");
  dxfGroupInt(t, 70, 1);
  // Layer "0" is the only layer, and the header's $CLAYER makes it the current one.
  beginRecord(t, "LAYER", h.layerZero, h.layerTable, "AcDbLayerTableRecord");
  dxfGroup(t, 2, "0");
  dxfGroupInt(t, 70, 0);
  dxfGroupInt(t, 62, 7);
  dxfGroup(t, 6, "Continuous");
  dxfGroupInt(t, 290, 1);
  // A line weight of -3 means the default weight.
  dxfGroupInt(t, 370, -3);
  dxfGroup(t, 390, "0");
  endTable(t);
}

void writeStyleTable(std::string& t, const DxfFixedHandles& h) {
  beginTable(t, "STYLE", h.styleTable, 1);
  // Uses a fixed handle because the dimension style refers to this record through group 340.
  beginRecord(t, "STYLE", h.styleStandard, h.styleTable, "AcDbTextStyleTableRecord");
  dxfGroup(t, 2, "Standard");
  dxfGroup(t, 3, "simplex.shx");
  dxfGroupInt(t, 70, 0);
  dxfGroupInt(t, 71, 0);
  // A height of 0 leaves the text height open, to be set by each text.
  dxfGroupReal(t, 40, 0.0);
  dxfGroupReal(t, 41, 1.0);
  dxfGroupReal(t, 42, 0.0);
  dxfGroupReal(t, 50, 0.0);
  endTable(t);
}

// A dimension style keeps its handle in group 105 instead of 5, so the record is written out here
// rather than with beginRecord. The table also takes a subclass marker of its own.
void writeDimStyleTable(std::string& t, const DxfFixedHandles& h) {
  beginTable(t, "DIMSTYLE", h.dimStyleTable, 1);
  dxfGroup(t, 100, "AcDbDimStyleTable");
  dxfGroup(t, 0, "DIMSTYLE");
  dxfGroup(t, 105, h.dimStyleStandard);
  dxfGroup(t, 330, h.dimStyleTable);
  dxfGroup(t, 100, "AcDbSymbolTableRecord");
  dxfGroup(t, 100, "AcDbDimStyleTableRecord");
  dxfGroup(t, 2, "Standard");
  dxfGroup(t, 3, "<>");
  dxfGroup(t, 4, "[]");
  static constexpr DxfRealGroup kSizes[] = {{40, 1.0}, {41, 0.18}, {42, 0.0625}, {43, 0.38}, {44, 0.18},
                                            {45, 0.0}, {46, 0.0},  {47, 0.0},    {48, 0.0},  {49, 1.0}};
  dxfGroups(t, kSizes);
  // Ten groups, 70 to 79, all zero.
  for (int code = 70; code <= 79; ++code) dxfGroupInt(t, code, 0);
  static constexpr DxfRealGroup kMore[] = {{140, 0.18}, {141, 0.09}, {143, 25.4}, {144, 1.0},
                                           {146, 1.0},  {147, 0.09}, {148, 0.0}};
  dxfGroups(t, kMore);
  dxfGroupInt(t, 170, 0);
  dxfGroupInt(t, 171, 2);
  dxfGroupInt(t, 172, 0);
  // Six groups, 174 to 179. Code 173 is left out here and written after the text style handle.
  for (int code = 174; code <= 179; ++code) dxfGroupInt(t, code, 0);
  static constexpr DxfIntGroup kFlags[] = {{271, 4}, {272, 4}, {273, 2}, {274, 2}, {275, 0}, {276, 0},
                                           {277, 2}, {278, 46}, {279, 0}, {280, 0}, {281, 0}, {282, 0},
                                           {283, 1}, {284, 0}, {285, 0}, {286, 0}, {289, 3}, {290, 0},
                                           {294, 0}};
  dxfGroups(t, kFlags);
  dxfGroup(t, 340, h.styleStandard);
  dxfGroupInt(t, 173, 0);
  // All three line types of the style are "ByBlock", through the handle that writeLineTypeTable
  // stored.
  dxfGroup(t, 345, h.byBlockLinetype);
  dxfGroup(t, 346, h.byBlockLinetype);
  dxfGroup(t, 347, h.byBlockLinetype);
  dxfGroupInt(t, 371, -2);
  dxfGroupInt(t, 372, -2);
  endTable(t);
}

// Present but empty: a count of 0 and no records.
void writeViewTable(std::string& t, const DxfFixedHandles& h) {
  beginTable(t, "VIEW", h.viewTable, 0);
  endTable(t);
}

void writeUcsTable(std::string& t, const DxfFixedHandles& h) {
  beginTable(t, "UCS", h.ucsTable, 0);
  endTable(t);
}

// Ties each space together: the record owns the block of the same name and points to its layout,
// and the layout points back. The model space record is also the owner passed to the bar
// polylines.
void writeBlockRecordTable(std::string& t, const DxfFixedHandles& h) {
  beginTable(t, "BLOCK_RECORD", h.blockRecordTable, 2);
  beginRecord(t, "BLOCK_RECORD", h.modelSpaceRecord, h.blockRecordTable, "AcDbBlockTableRecord");
  dxfGroup(t, 2, "*Model_Space");
  dxfGroup(t, 340, h.modelLayout);
  beginRecord(t, "BLOCK_RECORD", h.paperSpaceRecord, h.blockRecordTable, "AcDbBlockTableRecord");
  dxfGroup(t, 2, "*Paper_Space");
  dxfGroup(t, 340, h.paperLayout);
  endTable(t);
}

// Order matters twice: the line types must precede the dimension style that uses one of them, and
// the first three tables draw on the counter, so moving them changes the handles in the file.
void writeTablesSection(std::string& t, const std::vector<std::string>& appIds, DxfFixedHandles& h,
                        DxfHandleCounter& counter) {
  dxfGroup(t, 0, "SECTION");
  dxfGroup(t, 2, "TABLES");
  writeAppIdTable(t, appIds, h, counter);
  writeVportTable(t, h, counter);
  writeLineTypeTable(t, h, counter);
  writeLayerTable(t, h);
  writeStyleTable(t, h);
  writeDimStyleTable(t, h);
  writeViewTable(t, h);
  writeUcsTable(t, h);
  writeBlockRecordTable(t, h);
  dxfGroup(t, 0, "ENDSEC");
}

// One block for each record of the block record table, with matching names and owners.
void writeBlocksSection(std::string& t, const DxfFixedHandles& h) {
  dxfGroup(t, 0, "SECTION");
  dxfGroup(t, 2, "BLOCKS");
  writeBlock(t, h.modelSpaceBlock, h.modelSpaceBlockEnd, h.modelSpaceRecord, "*Model_Space", 0);
  writeBlock(t, h.paperSpaceBlock, h.paperSpaceBlockEnd, h.paperSpaceRecord, "*Paper_Space", 1);
  dxfGroup(t, 0, "ENDSEC");
}

void writeObjectsSection(std::string& t, const DxfFixedHandles& h) {
  dxfGroup(t, 0, "SECTION");
  dxfGroup(t, 2, "OBJECTS");
  // The root dictionary has to be the first object of the section, since readers take the first
  // one as the root. Each handle listed here belongs to an object written further down that names
  // the root as its owner.
  writeDictionary(t, h.rootDictionary, "0",
                  {{"ACAD_GROUP", &h.groupDictionary},
                   {"ACAD_LAYOUT", &h.layoutDictionary},
                   {"ACAD_DGNDEFINITIONS", &h.dgnDefinitionsDictionary},
                   {"ACAD_DWFDEFINITIONS", &h.dwfDefinitionsDictionary},
                   {"ACAD_PDFDEFINITIONS", &h.pdfDefinitionsDictionary},
                   {"ACAD_MLINESTYLE", &h.mlineStyleDictionary},
                   {"ACAD_IMAGE_DICT", &h.imageDictionary},
                   {"ACAD_IMAGE_VARS", &h.rasterVariables}});
  writeDictionary(t, h.groupDictionary, h.rootDictionary, {});
  // The names must match those given to writeLayout below.
  writeDictionary(t, h.layoutDictionary, h.rootDictionary,
                  {{"Model", &h.modelLayout}, {"Layout1", &h.paperLayout}});
  writeDictionary(t, h.dgnDefinitionsDictionary, h.rootDictionary, {});
  writeDictionary(t, h.dwfDefinitionsDictionary, h.rootDictionary, {});
  writeDictionary(t, h.pdfDefinitionsDictionary, h.rootDictionary, {});
  writeDictionary(t, h.mlineStyleDictionary, h.rootDictionary, {{"Standard", &h.mlineStyleStandard}});
  writeDictionary(t, h.imageDictionary, h.rootDictionary, {});
  // An extension dictionary is owned by the object that carries it, here the LAYER table.
  writeDictionary(t, h.layerTableXDictionary, h.layerTable, {{"ACAD_LAYERSTATES", &h.layerStatesDictionary, 360}});
  writeDictionary(t, h.layerStatesDictionary, h.layerTableXDictionary, {});
  // The tab order puts the model first with 0 and the paper sheet after it with 1.
  writeLayout(t, h, h.modelLayout, "Model", 11952, 0, h.modelSpaceRecord);
  writeLayout(t, h, h.paperLayout, "Layout1", 688, 1, h.paperSpaceRecord);

  // Reached through "Standard" in its dictionary, which is also its owner.
  dxfGroup(t, 0, "MLINESTYLE");
  dxfGroup(t, 5, h.mlineStyleStandard);
  dxfGroup(t, 330, h.mlineStyleDictionary);
  dxfGroup(t, 100, "AcDbMlineStyle");
  dxfGroup(t, 2, "Standard");
  dxfGroupInt(t, 70, 0);
  dxfGroup(t, 3, "");
  dxfGroupInt(t, 62, 256);
  // Start and end angles of 90 degrees give square ends.
  dxfGroupReal(t, 51, 90.0);
  dxfGroupReal(t, 52, 90.0);
  // Announces two elements, each then written as offset, colour and line type. They lie at 0.5 and
  // -0.5, so the two lines are 1 unit apart before scaling.
  dxfGroupInt(t, 71, 2);
  dxfGroupReal(t, 49, 0.5);
  dxfGroupInt(t, 62, 256);
  dxfGroup(t, 6, "ByLayer");
  dxfGroupReal(t, 49, -0.5);
  dxfGroupInt(t, 62, 256);
  dxfGroup(t, 6, "ByLayer");

  // Owned by the dictionary that lists it (the root's "ACAD_IMAGE_VARS"); readers repair any
  // other owner.
  dxfGroup(t, 0, "RASTERVARIABLES");
  dxfGroup(t, 5, h.rasterVariables);
  dxfGroup(t, 330, h.rootDictionary);
  dxfGroup(t, 100, "AcDbRasterVariables");
  dxfGroupInt(t, 90, 0);
  dxfGroupInt(t, 70, 1);
  dxfGroupInt(t, 71, 1);
  dxfGroupInt(t, 72, 0);
  dxfGroup(t, 0, "ENDSEC");
}

// Takes the records by value so that they can be moved into the preparation step. All handles come
// from one local counter, so each call starts afresh.
std::string writeRebarDxf(std::vector<RebarPolylineRecord> input) {
  DxfHandleCounter counter;
  std::string text;
  text.reserve(4096);

  // The names are collected from the prepared records, the same ones the polylines are written
  // from, so the table and the extended data agree.
  const std::vector<RebarPolylineRecord> records = prepareXDataApplications(std::move(input));
  const std::vector<std::string> appIds = collectXDataApplications(records);
  DxfFixedHandles handles;
  // Has to run before any section is written: the tables already mention layouts and dictionaries
  // that appear only near the end.
  allocateFixedHandles(handles, counter);

  writeHeaderSection(text);
  writeClassesSection(text);
  writeTablesSection(text, appIds, handles, counter);
  writeBlocksSection(text, handles);

  dxfGroup(text, 0, "SECTION");
  dxfGroup(text, 2, "ENTITIES");
  // Runs after the tables, so the entity handles continue from theirs.
  writeRebarPolylines(text, records, handles.modelSpaceRecord, counter);
  writePaperSpaceViewport(text, handles.paperSpaceRecord, counter);
  dxfGroup(text, 0, "ENDSEC");

  // Gets no counter and uses fixed handles only, so the last handle is already settled by the
  // entities above.
  writeObjectsSection(text, handles);
  dxfGroup(text, 0, "EOF");

  // The header comes first and no value before it can hold this text, so the first match is the
  // header's own placeholder.
  const std::size_t seed = text.find(kSeedPlaceholder);
  // The seed is the next free handle and must lie above all those in use: if the last one is
  // hexadecimal 2F, the seed is 30. It may be shorter or longer than the placeholder, as replace
  // adjusts the text.
  std::string patched = "$HANDSEED\n5\n" + formatDxfHandle(counter.last() + 1) + "\n";
  text.replace(seed, kSeedPlaceholder.size(), patched);
  return text;
}

} // namespace exports
