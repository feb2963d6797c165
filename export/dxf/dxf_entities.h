#pragma once
// The handle plan of the bar drawing and its ENTITIES content.

#include <string>
#include <string_view>
#include <vector>

#include "export/dxf/rebar_dxf_records.h"

namespace exports {

class DxfHandleCounter; // export/dxf/internal/dxf_text.h

// The handles that several sections refer to. allocateFixedHandles takes the first 33 handles of
// a drawing in field order (skippedHandle = 1 ... rasterVariables = 21 hexadecimal);
// byBlockLinetype is filled while the LTYPE table is written.
struct DxfFixedHandles {
  std::string skippedHandle; // allocated, never written
  std::string appIdTable;
  std::string vportTable;
  std::string ltypeTable;
  std::string layerTable;
  std::string layerZero;
  std::string layerTableXDictionary;
  std::string layerStatesDictionary;
  std::string styleTable;
  std::string styleStandard;
  std::string dimStyleTable;
  std::string dimStyleStandard;
  std::string viewTable;
  std::string ucsTable;
  std::string blockRecordTable;
  std::string modelSpaceRecord;
  std::string paperSpaceRecord;
  std::string modelSpaceBlock;
  std::string modelSpaceBlockEnd;
  std::string paperSpaceBlock;
  std::string paperSpaceBlockEnd;
  std::string rootDictionary;
  std::string groupDictionary;
  std::string layoutDictionary;
  std::string dgnDefinitionsDictionary;
  std::string dwfDefinitionsDictionary;
  std::string pdfDefinitionsDictionary;
  std::string mlineStyleDictionary;
  std::string imageDictionary;
  std::string mlineStyleStandard;
  std::string modelLayout;
  std::string paperLayout;
  std::string rasterVariables;
  std::string byBlockLinetype;
};

// Takes 33 handles from the drawing's counter, in field order.
void allocateFixedHandles(DxfFixedHandles& handles, DxfHandleCounter& counter);

// The groups every entity opens with: its type (0), handle (5), owner (330) and the AcDbEntity
// subclass marker. The entity's own groups follow.
void beginDxfEntity(std::string& text, std::string_view type, const std::string& handle, const std::string& owner);

// Per record with points: a POLYLINE (3D, owned by `ownerHandle`) with the record's XData groups
// as they are, one VERTEX per point and a SEQEND, each taking the next handle of `counter`.
// Records without points write nothing and take no handle. Application names are written
// unchanged, so the records must have gone through prepareXDataApplications.
void writeRebarPolylines(std::string& text, const std::vector<RebarPolylineRecord>& records,
                         const std::string& ownerHandle, DxfHandleCounter& counter);

// The one paper-space VIEWPORT, taking the next handle of `counter`.
void writePaperSpaceViewport(std::string& text, const std::string& ownerHandle, DxfHandleCounter& counter);

} // namespace exports
