#pragma once
// The narrow interfaces through which the widgets, the presentation poll and the viewport
// renderer reach the application core. Every operation runs on the GUI thread; all but
// IFrameOrchestrator::prepareFrame and finishFrame (and the GPU session hooks) only read or
// queue. Each interface can delete the object behind it.

#include <cstdint>

#include "core/commands/ui_command.h"
#include "core/facts/committed_facts.h"
#include "core/frame/frame_packet_builder.h"
#include "core/frame/frame_step.h"
#include "core/picking/pick_state.h"
#include "core/selection/selection.h"
#include "export/session/export_types.h"
#include "render/frame/frame_source.h"
#include "render/frame/pick_readback.h"
#include "render/gpu/gpu_upload_context.h"
#include "session/load_progress.h"

namespace core {

// The renderer's side of the core, declared by the renderer.

class ICommandIngress {
public:
  virtual ~ICommandIngress() = default;
  // Queues the command for the next frame step; applies nothing, wakes nothing.
  virtual void submit(UiCommand command) = 0;
  // Runs the owner's wake hook, if one is installed.
  virtual void wake() = 0;
};

class ICommittedFactsSource {
public:
  virtual ~ICommittedFactsSource() = default;
  [[nodiscard]] virtual CommittedFacts committedFacts() const = 0;
};

class IExportProgressSource {
public:
  virtual ~IExportProgressSource() = default;
  [[nodiscard]] virtual exports::ExportProgress exportProgress() const = 0;
  // False while another export runs or for a request that is not of an export kind.
  [[nodiscard]] virtual bool startExport(const exports::ExportSessionRequest& request) = 0;
};

class ILoadProgressSource {
public:
  virtual ~ILoadProgressSource() = default;
  [[nodiscard]] virtual session::LoadProgress loadProgress() const = 0;
};

class ILoadModelSnapshotSource {
public:
  virtual ~ILoadModelSnapshotSource() = default;
  [[nodiscard]] virtual ifc::LoadModelSnapshot loadModelSnapshot() const = 0;
};

class IFilterVisibilitySnapshotSource {
public:
  virtual ~IFilterVisibilitySnapshotSource() = default;
  [[nodiscard]] virtual FilterVisibilitySnapshot filterVisibilitySnapshot() const = 0;
};

class IDisplayPreferencesSource {
public:
  virtual ~IDisplayPreferencesSource() = default;
  [[nodiscard]] virtual DisplayPreferences displayPreferences() const = 0;
};

class ISelectionStateSource {
public:
  virtual ~ISelectionStateSource() = default;
  [[nodiscard]] virtual bool hasSelection() const = 0;
  [[nodiscard]] virtual SelectionList selectionList() const = 0;
  [[nodiscard]] virtual SelectionState selectionState() const = 0;
};

class IHoverExpressIdSource {
public:
  virtual ~IHoverExpressIdSource() = default;
  // 0 for none.
  [[nodiscard]] virtual int hoveredExpressId() const = 0;
};


} // namespace core
