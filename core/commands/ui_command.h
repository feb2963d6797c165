#pragma once
// The command vocabulary of the viewer: every change that the user interface or the viewport asks
// of the core is one UiCommand value, queued through ICommandIngress and applied by the next frame
// step at its kind's fixed place (see core/frame/frame_step.h). No command is executed on
// submission and none produces a reply; effects show in the next frame packet, the pick state,
// the selection and the committed facts.
//
// Pixel positions are floats in swapchain pixels (the window's logical position scaled per axis
// by the swapchain size over the window size); orbit drags are in logical pixels.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/product_ref.h"
#include "records/property_filter.h"

namespace core {

struct OrbitStartCommand {
  float x = 0.0f; // the pressed position
  float y = 0.0f;
};
struct OrbitDragCommand {
  float dx = 0.0f; // logical pixels since the previous move event
  float dy = 0.0f;
};
struct OrbitEndCommand {};
struct PanStartCommand {
  float x = 0.0f;
  float y = 0.0f;
};
struct PanDragCommand {
  float dx = 0.0f; // swapchain pixels since the previous move event
  float dy = 0.0f;
  int viewportWidth = 0; // the swapchain image size
  int viewportHeight = 0;
};
struct PanEndCommand {};
struct HoverCommand {
  float x = 0.0f;
  float y = 0.0f;
};
struct HoverClearCommand {};
struct ZoomCommand {
  float delta = 0.0f; // the wheel's vertical angle delta in eighths of a degree
  float x = 0.0f;
  float y = 0.0f;
  int viewportWidth = 0; // 0 or less: the last known size is used
  int viewportHeight = 0;
};
struct ClickSelectCommand {
  float x = 0.0f;
  float y = 0.0f;
  bool toggle = false; // Ctrl or Meta held at the release
};
struct OpenIfcCommand {
  std::string path;                     // an empty path is ignored entirely
  std::optional<int> typeFilterPreset;  // 0 structural, 1 extended structural, 2 all; empty: environment
};
struct SetStoreyVisibilityCommand {
  std::string storeyKey;
  bool visible = true;
};
struct SetTypeVisibilityCommand {
  std::string ifcType;
  bool visible = true;
};
struct SetProductVisibilityCommand {
  std::string productKey; // the product's GlobalId
  bool visible = true;
};
struct SelectProductsCommand {
  std::vector<records::ProductRef> products;
  bool toggle = false; // false replaces the selection, true toggles each product
};
struct FrameProductsCommand {
  std::vector<records::ProductRef> products;
};
struct ZoomExtentsCommand {};
struct ShowEdgesCommand {
  bool on = true;
};
struct ShowLightingCommand {
  bool on = true;
};
struct ShowGridCommand {
  bool on = true;
};
struct SetBackgroundCommand {
  int background = 2; // 0 white, 1 black, 2 grey; other values are stored unchanged
};
struct SetPropertyFilterCommand {
  records::PropertyFilterRule rule;
};
struct ClearPropertyFilterCommand {};

// The alternatives' order is part of the contract (their indices are fixed).
using UiCommand =
    std::variant<OrbitStartCommand, OrbitDragCommand, OrbitEndCommand, PanStartCommand, PanDragCommand, PanEndCommand,
                 HoverCommand, HoverClearCommand, ZoomCommand, ClickSelectCommand, OpenIfcCommand,
                 SetStoreyVisibilityCommand, SetTypeVisibilityCommand, SetProductVisibilityCommand,
                 SelectProductsCommand, FrameProductsCommand, ZoomExtentsCommand, ShowEdgesCommand,
                 ShowLightingCommand, ShowGridCommand, SetBackgroundCommand, SetPropertyFilterCommand,
                 ClearPropertyFilterCommand>;

static_assert(std::variant_size_v<UiCommand> == 23);

// Whether the command is one of the visibility and property-filter kinds that the frame step
// folds into the visibility snapshot (storey, type, product, set filter, clear filter).
[[nodiscard]] inline bool isVisibilityCommand(const UiCommand& command) {
  return std::holds_alternative<SetStoreyVisibilityCommand>(command) ||
         std::holds_alternative<SetTypeVisibilityCommand>(command) ||
         std::holds_alternative<SetProductVisibilityCommand>(command) ||
         std::holds_alternative<SetPropertyFilterCommand>(command) ||
         std::holds_alternative<ClearPropertyFilterCommand>(command);
}

} // namespace core
