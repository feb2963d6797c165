#pragma once
// The whole bar drawing: an ASCII DXF R2000 ("AC1015") text from HEADER to EOF with one layer
// "0", the linetypes Continuous/ByLayer/ByBlock, the "Standard" text and dimension styles, model
// space and one paper-space layout, one 3D polyline per record and one paper-space viewport.

#include <string>
#include <string_view>
#include <vector>

#include "export/dxf/dxf_entities.h"
#include "export/dxf/rebar_dxf_records.h"

namespace exports {

// Builds the drawing in memory; touches no file. Application names of any content are accepted
// (prepareXDataApplications runs first). Its handles come from a counter of its own that starts
// at 0 with every call, so identical input gives identical text and calls on several threads at
// once do not disturb one another. Every line ends in a single line feed.
// Takes the records by value: a caller that moves them in spares a copy of every point and item
// while the text, as large again, is being built.
[[nodiscard]] std::string writeRebarDxf(std::vector<RebarPolylineRecord> records);

// The section writers. They only append to `text`; the APPID, VPORT and LTYPE records take their
// handles from the drawing's counter in that order, and the LTYPE table fills
// handles.byBlockLinetype, which the DIMSTYLE table refers to.
void writeHeaderSection(std::string& text);
void writeClassesSection(std::string& text);
void writeTablesSection(std::string& text, const std::vector<std::string>& appIds, DxfFixedHandles& handles,
                        DxfHandleCounter& counter);
void writeAppIdTable(std::string& text, const std::vector<std::string>& appIds, const DxfFixedHandles& handles,
                     DxfHandleCounter& counter);
void writeVportTable(std::string& text, const DxfFixedHandles& handles, DxfHandleCounter& counter);
void writeLineTypeTable(std::string& text, DxfFixedHandles& handles, DxfHandleCounter& counter);
void writeLayerTable(std::string& text, const DxfFixedHandles& handles);
void writeStyleTable(std::string& text, const DxfFixedHandles& handles);
void writeDimStyleTable(std::string& text, const DxfFixedHandles& handles);
void writeViewTable(std::string& text, const DxfFixedHandles& handles);
void writeUcsTable(std::string& text, const DxfFixedHandles& handles);
void writeBlockRecordTable(std::string& text, const DxfFixedHandles& handles);
void writeBlocksSection(std::string& text, const DxfFixedHandles& handles);
void writeObjectsSection(std::string& text, const DxfFixedHandles& handles);

// Group 9 with the variable name, then the value group(s); a point is 10, 20 and 30.
void writeHeaderPoint(std::string& text, std::string_view name, double x, double y, double z);
void writeHeaderInt(std::string& text, std::string_view name, int code, std::int32_t value);
void writeHeaderReal(std::string& text, std::string_view name, int code, double value);
void writeHeaderString(std::string& text, std::string_view name, int code, std::string_view value);

} // namespace exports
