#pragma once
// The narrow interfaces through which the widgets, the presentation poll and the viewport
// renderer reach the application core. Every operation runs on the GUI thread; all but
// IFrameOrchestrator::prepareFrame and finishFrame (and the GPU session hooks) only read or
// queue. Each interface can delete the object behind it.

#include <cstdint>

#include "core/commands/ui_command.h"
#include "core/facts/committed_facts.h"
#include "core/frame/frame_packet.h"
#include "core/frame/frame_step.h"
#include "core/picking/pick_readback.h"
#include "core/picking/pick_state.h"
#include "core/selection/selection.h"
#include "export/session/export_types.h"
#include "ifc/session/load_progress.h"
#include "render/gpu/gpu_upload_context.h"

namespace core {

// When the render loop should draw its next frame.
enum class NextFrame {
  None,  // not until an input, a command's wake or the window system asks for one
  Now,   // at once: the next frame shows or takes something new
  // Soon, at a low rate: only work on other threads is waited for (a load still running), which
  // no frame shows before it finishes. Asking again often finds the moment it becomes Now.
  Paced,
};

class RenderLoopPolicy {
public:
  virtual ~RenderLoopPolicy() = default;
  // Asked after every frame: whether another frame is wanted (commands were queued that no frame
  // has taken yet, a load runs or waits to be taken, or a load was just revealed).
  [[nodiscard]] virtual bool needsAnotherFrame() = 0;
  // The same question with its urgency, asked after every frame and, while the answer is Paced,
  // between frames too. Like needsAnotherFrame it consumes what it reports (queued commands, a
  // reveal), so only one of the two is asked at a time. The default knows no pacing.
  [[nodiscard]] virtual NextFrame nextFrame() { return needsAnotherFrame() ? NextFrame::Now : NextFrame::None; }
};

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
  [[nodiscard]] virtual ifc::LoadProgress loadProgress() const = 0;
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

class IGpuSessionLifecycle {
public:
  virtual ~IGpuSessionLifecycle() = default;
  // After the renderer (re)created its device resources: the grid and axes are uploaded and the
  // camera fitted. False only when those meshes cannot be made.
  [[nodiscard]] virtual bool onGpuReady(const render::GpuUploadContext& ctx) = 0;
  // After the device went idle, before the renderer destroys its resources: the model, the
  // selection, the queued commands, the load and the export are dropped (running threads are
  // waited for) and the display switches return to their defaults.
  virtual void onGpuLost(const GpuTeardownContext& ctx) = 0;
};

class IFrameOrchestrator {
public:
  virtual ~IFrameOrchestrator() = default;
  // The frame step; the packet stays valid and unchanged until the next call or onGpuLost.
  [[nodiscard]] virtual const FramePacket& prepareFrame(const render::GpuUploadContext& ctx) = 0;
  virtual void setViewportSize(int width, int height) = 0;
  // The pixel to read back after this frame's main pass.
  [[nodiscard]] virtual PickRequest takePickRequest() = 0;
  // After presenting and reading the pick pixel back: resolves hover, pivot and click selection.
  virtual void finishFrame() = 0;
  // The renderer's read-back; may be null.
  virtual void setPickReadback(IPickReadback* readback) = 0;
};

} // namespace core
