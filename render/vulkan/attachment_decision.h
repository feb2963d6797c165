#pragma once
// What the attachment plan decides before it makes anything: the formats of its five targets and
// the choice between the 4x multisampled main pass and the single-sampled fallback, with the
// warnings the choice leads to and, for a device that no plan suits, the reason the program
// stops. Decided from what a device answers (IAttachmentDevice) and nothing else: it makes no
// Vulkan object and writes no log, so every branch can be reached with a described device.
// AttachmentPlan (attachment_plan.h) asks the real device, writes the messages and makes the
// objects. Any thread; the device is asked on the calling thread.

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

namespace render {

// Capabilities a test can take away from the device, so that the single-sampled plan and the
// format fallbacks can be reached on a device that needs none of them.
struct AttachmentPlanTestOverrides {
  bool forceSingleSampled = false; // as if 4 samples or depth resolve were unsupported
  bool rejectD32Depth = false;     // as if D32_SFLOAT were no depth attachment format
  bool rejectRgba16Normal = false; // as if R16G16B16A16_SFLOAT were no colour attachment format
};

// The depth and stencil resolve modes a device supports (VkPhysicalDeviceDepthStencilResolveProperties).
struct DepthStencilResolveModes {
  VkResolveModeFlags depth = 0;
  VkResolveModeFlags stencil = 0;
};

// What the decision asks of a device.
class IAttachmentDevice {
public:
  // Whether there is a physical device to ask. Without one (tests of the plan's bookkeeping) the
  // preferred formats are taken, the plan is single-sampled and no capability is checked; the
  // other questions are then not asked.
  [[nodiscard]] virtual bool canQuery() const = 0;
  // Whether there is a logical device as well; the multisample probe needs one.
  [[nodiscard]] virtual bool hasDevice() const = 0;
  [[nodiscard]] virtual VkFormatFeatureFlags optimalTilingFeatures(VkFormat format) const = 0;
  // For a 2D optimal-tiling image of `format` with `usage` and no flags: 0 when 4 samples are
  // supported, 1 when not (or the format is unsupported), 2 when the query itself failed.
  [[nodiscard]] virtual int supportsSamples(VkFormat format, VkImageUsageFlags usage) const = 0;
  // Whether vkCreateRenderPass2 (or its KHR form) can be called.
  [[nodiscard]] virtual bool hasCreateRenderPass2() const = 0;
  [[nodiscard]] virtual DepthStencilResolveModes depthStencilResolveModes() const = 0;
  [[nodiscard]] virtual bool independentBlend() const = 0;

protected:
  ~IAttachmentDevice() = default;
};

// The formats a surface asks for; UNDEFINED depth or normal lets the plan choose.
struct AttachmentRequest {
  VkFormat colorFormat = VK_FORMAT_R8G8B8A8_UNORM;
  VkFormat depthFormat = VK_FORMAT_UNDEFINED;
  VkFormat pickFormat = VK_FORMAT_R32_SINT; // also the face island's
  VkFormat normalFormat = VK_FORMAT_UNDEFINED;
};

struct AttachmentDecision {
  static constexpr std::int32_t kPlannedMsaa = 0;
  static constexpr std::int32_t kPlannedSingleSampled = 1;
  static constexpr std::int32_t kNotPlanned = 2; // the capability query failed

  std::int32_t state = kNotPlanned;
  std::int32_t sampleCount = 1; // 4 exactly when msaa
  bool msaa = false;
  VkFormat colorFormat = VK_FORMAT_R8G8B8A8_UNORM;
  VkFormat depthFormat = VK_FORMAT_D32_SFLOAT;
  VkFormat pickFormat = VK_FORMAT_R32_SINT;
  VkFormat normalFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
  VkFormat faceIslandFormat = VK_FORMAT_R32_SINT;
  VkResolveModeFlagBits stencilResolveMode = VK_RESOLVE_MODE_NONE; // SAMPLE_ZERO for a 4x depth with stencil
  std::vector<std::string> warnings; // for the warning log, in the order they arose
  std::string fatal;                 // set: no plan suits the device, and the program stops with this text
};

// Whether a depth format has a stencil aspect as well.
[[nodiscard]] bool formatHasStencil(VkFormat format);

// Depth: the request's, else D32_SFLOAT, else D24_UNORM_S8_UINT, whichever is a depth attachment
// first (D32_SFLOAT, with a warning, when neither is). Normal: the request's, else
// R16G16B16A16_SFLOAT when it is a colour attachment, else R32G32B32A32_SFLOAT with a warning.
// The 4x plan when colour, pick, depth and normal all take 4 samples, vkCreateRenderPass2 exists
// and SAMPLE_ZERO resolves the depth (and the stencil of a depth format with one); otherwise the
// single-sampled plan with a warning. A failed sample query, a device without independentBlend,
// or a target format without what the viewport needs of it sets `fatal`; the decision stops at
// the first.
[[nodiscard]] AttachmentDecision decideAttachmentPlan(const AttachmentRequest& request, const IAttachmentDevice& device,
                                                      const AttachmentPlanTestOverrides& overrides = {});

} // namespace render
