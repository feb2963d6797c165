#pragma once
// The model snapshot of a finished load, built on the GUI thread from the load's handoff.

#include <functional>
#include <vector>

#include "ifc/pipeline/load_handoff.h"
#include "ifc/common/load_model_snapshot.h"

namespace ifc {

// Storeys, types and the given draw-group keys in order; one record per product whose (storey
// key, IFC type) is among the keys (a later product with the same id wins); the filter
// catalogue over those records. `notifier`, when set, is called after every 256th stored product
// and after the last, and again by the catalogue build; it runs on the calling thread.
[[nodiscard]] LoadModelSnapshot buildLoadModelSnapshot(const IfcLoadHandoff& handoff,
                                                       const std::vector<StringPair>& drawGroupKeys,
                                                       const std::function<void()>& notifier);
// The same snapshot, each stored product's GlobalId, name, type name, appearance name and sets
// moved out of the handoff instead of copied (its id, storey key and IFC type stay). For the
// handoff's last reader: the load's texts are then held once, not twice, while the snapshot is
// built. `drawGroupKeys` must not be the handoff's products' own fields (the handoff's
// drawGroupKeys are fine).
[[nodiscard]] LoadModelSnapshot takeLoadModelSnapshot(IfcLoadHandoff& handoff,
                                                      const std::vector<StringPair>& drawGroupKeys,
                                                      const std::function<void()>& notifier);

} // namespace ifc
