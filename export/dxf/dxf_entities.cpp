/*
 * Appends the drawing's entities to one growing string: a 3D polyline with its extended data and
 * vertices per record, and the paper-space viewport. Each entity opens through beginDxfEntity with
 * a handle from the shared counter, so the order of calls fixes the numbering.
 * allocateFixedHandles has to run first on a fresh counter, because the other writers simply take
 * the next number and refer to owners that already have theirs.
 */
#include "export/dxf/dxf_entities.h"

#include "export/dxf/internal/dxf_text.h"

namespace exports {
namespace {

void writeXData(std::string& text, const std::vector<RebarXDataGroup>& groups) {
  for (const RebarXDataGroup& group : groups) {
    dxfGroup(text, 1001, group.application);
    for (const RebarXDataItem& item : group.items) {
      switch (item.kind) {
      case RebarXDataItemKind::String:
        // The limit counts escaped bytes: U+00E9 becomes the seven bytes \U+00E9, so 36 of them
        // fit in 252 bytes and a 37th is dropped.
        dxfGroup(text, 1000, escapeDxfText(item.text, kDxfMaxXDataStringBytes));
        break;
      case RebarXDataItemKind::Int16: dxfGroupInt(text, 1070, item.integer); break;
      case RebarXDataItemKind::Int32: dxfGroupInt(text, 1071, item.integer); break;
      case RebarXDataItemKind::Real: dxfGroupReal(text, 1040, item.real); break;
      case RebarXDataItemKind::Point:
        dxfGroupReal(text, 1010, item.point.x);
        dxfGroupReal(text, 1020, item.point.y);
        dxfGroupReal(text, 1030, item.point.z);
        break;
      }
    }
  }
}

// After beginDxfEntity, for the entities that spell out their common properties: model (0) or
// paper (1) space, layer "0", colour, linetype and lineweight by layer, linetype scale 1, visible.
void writeByLayerProperties(std::string& text, std::int32_t paperSpace) {
  dxfGroupInt(text, 67, paperSpace);
  dxfGroupInt(text, 8, 0);
  dxfGroupInt(text, 62, 256);
  dxfGroup(text, 6, "ByLayer");
  dxfGroupInt(text, 370, -1);
  dxfGroupReal(text, 48, 1.0);
  dxfGroupInt(text, 60, 0);
}

} // namespace

void beginDxfEntity(std::string& text, std::string_view type, const std::string& handle, const std::string& owner) {
  dxfGroup(text, 0, type);
  dxfGroup(text, 5, handle);
  dxfGroup(text, 330, owner);
  dxfGroup(text, 100, "AcDbEntity");
}

void allocateFixedHandles(DxfFixedHandles& h, DxfHandleCounter& counter) {
  // The position in this list decides the handle: modelSpaceRecord, the sixteenth entry, gets
  // "10". Moving an entry renumbers its neighbours.
  std::string* const slots[] = {
      &h.skippedHandle,          &h.appIdTable,           &h.vportTable,
      &h.ltypeTable,             &h.layerTable,           &h.layerZero,
      &h.layerTableXDictionary,  &h.layerStatesDictionary, &h.styleTable,
      &h.styleStandard,          &h.dimStyleTable,        &h.dimStyleStandard,
      &h.viewTable,              &h.ucsTable,             &h.blockRecordTable,
      &h.modelSpaceRecord,       &h.paperSpaceRecord,     &h.modelSpaceBlock,
      &h.modelSpaceBlockEnd,     &h.paperSpaceBlock,      &h.paperSpaceBlockEnd,
      &h.rootDictionary,         &h.groupDictionary,      &h.layoutDictionary,
      &h.dgnDefinitionsDictionary, &h.dwfDefinitionsDictionary, &h.pdfDefinitionsDictionary,
      &h.mlineStyleDictionary,   &h.imageDictionary,      &h.mlineStyleStandard,
      &h.modelLayout,            &h.paperLayout,          &h.rasterVariables,
  };
  // Catches a changed number of entries, but not swapped or repeated ones.
  static_assert(sizeof(slots) / sizeof(slots[0]) == 33);
  for (std::string* slot : slots) *slot = counter.next();
}

void writeRebarPolylines(std::string& text, const std::vector<RebarPolylineRecord>& records,
                         const std::string& ownerHandle, DxfHandleCounter& counter) {
  for (const RebarPolylineRecord& record : records) {
    if (record.points.empty()) continue;
    // Kept in a variable because the vertices and the SEQEND name it as their owner. A record with
    // three points takes five consecutive handles.
    const std::string polyline = counter.next();
    beginDxfEntity(text, "POLYLINE", polyline, ownerHandle);
    writeByLayerProperties(text, 0);
    dxfGroup(text, 100, "AcDb3dPolyline");
    dxfGroupReal(text, 10, 0.0);
    dxfGroupReal(text, 20, 0.0);
    dxfGroupReal(text, 30, 0.0);
    // Flag 8 marks a 3D polyline. The closed bit (1) stays clear, so no segment joins the last
    // point to the first unless the record repeats that point.
    dxfGroupInt(text, 70, 8);
    dxfGroupInt(text, 75, 0);
    dxfGroupReal(text, 210, 0.0);
    dxfGroupReal(text, 220, 0.0);
    dxfGroupReal(text, 230, 1.0);
    // Extended data has to follow the entity's own groups and precede the first VERTEX, whose 0
    // group starts another entity.
    writeXData(text, record.xdata);

    for (const base::Point& p : record.points) {
      beginDxfEntity(text, "VERTEX", counter.next(), polyline);
      dxfGroupInt(text, 8, 0);
      dxfGroupInt(text, 62, 256);
      dxfGroup(text, 100, "AcDbVertex");
      dxfGroup(text, 100, "AcDb3dPolylineVertex");
      dxfGroupReal(text, 10, p.x);
      dxfGroupReal(text, 20, p.y);
      dxfGroupReal(text, 30, p.z);
      // Flag 32 marks a 3D polyline vertex, matching the 8 in the POLYLINE.
      dxfGroupInt(text, 70, 32);
      dxfGroupReal(text, 40, 0.0);
      dxfGroupReal(text, 41, 0.0);
    }

    beginDxfEntity(text, "SEQEND", counter.next(), polyline);
    dxfGroupInt(text, 8, 0);
  }
}

void writePaperSpaceViewport(std::string& text, const std::string& ownerHandle, DxfHandleCounter& counter) {
  beginDxfEntity(text, "VIEWPORT", counter.next(), ownerHandle);
  writeByLayerProperties(text, 1);
  dxfGroup(text, 100, "AcDbViewport");
  // Centre, width and height on paper: centred on the origin, the frame runs from -148.5 to 148.5
  // across and from -105 to 105 upwards.
  static constexpr DxfRealGroup kFrame[] = {{10, 0.0}, {20, 0.0}, {30, 0.0}, {40, 297.0}, {41, 210.0}};
  dxfGroups(text, kFrame);
  dxfGroupInt(text, 68, 1);
  dxfGroupInt(text, 69, 1);
  // The view looks down the Z axis at the origin. Its centre (50, 100) and height 250 show Y from
  // -25 to 225.
  static constexpr DxfRealGroup kView[] = {
      {12, 50.0}, {22, 100.0}, {13, 0.0}, {23, 0.0}, {14, 10.0}, {24, 10.0}, {15, 10.0},
      {25, 10.0}, {16, 0.0},   {26, 0.0}, {36, 1.0}, {17, 0.0},  {27, 0.0},  {37, 0.0},
      {42, 50.0}, {43, 0.0},   {44, 0.0}, {45, 250.0}, {50, 0.0}, {51, 0.0}};
  dxfGroups(text, kView);
  dxfGroupInt(text, 72, 1000);
  dxfGroupInt(text, 90, 819232);
  static constexpr DxfRealGroup kUcs[] = {{110, 0.0}, {120, 0.0}, {130, 0.0}, {111, 1.0}, {121, 0.0},
                                          {131, 0.0}, {112, 0.0}, {122, 1.0}, {132, 0.0}};
  dxfGroups(text, kUcs);
}

} // namespace exports
