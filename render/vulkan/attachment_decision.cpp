/*
 * Settles the attachment plan in three steps that fill one AttachmentDecision: formats, then the
 * 4x probe, then the check of required features. The order matters, because the probe asks about
 * the depth and normal formats just chosen, and the check reads the pick and face-island formats
 * that are filled in between. Shortcomings with a fallback add a warning; the others set the fatal
 * text, which ends the decision. Nothing but canQuery() is asked of a device that cannot be
 * queried.
 */
#include "render/vulkan/attachment_decision.h"

#include <array>
#include <cstdio>

namespace render {
namespace {

// Sample support depends on usage, so these two masks have to cover the usages the multisampled
// targets are created with in AttachmentPlan::createMsaaTargets(). A usage added there belongs
// here as well, or the probe's answer no longer holds for the real image.
constexpr VkImageUsageFlags kColorProbeUsage =
    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
constexpr VkImageUsageFlags kDepthProbeUsage =
    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

void chooseFormats(const AttachmentRequest& request, const IAttachmentDevice& device,
                   const AttachmentPlanTestOverrides& overrides, AttachmentDecision& d) {
  const bool canQuery = device.canQuery();
  auto optimalFeatures = [&](VkFormat format) -> VkFormatFeatureFlags {
    return canQuery ? device.optimalTilingFeatures(format) : 0;
  };

  // A requested format is taken without a feature test at this point; checkRequiredCapabilities()
  // tests it later and has no fallback for it.
  if (request.depthFormat != VK_FORMAT_UNDEFINED) {
    d.depthFormat = request.depthFormat;
  } else {
    d.depthFormat = VK_FORMAT_UNDEFINED;
    for (VkFormat candidate : {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D24_UNORM_S8_UINT}) {
      // With this override D24 is tried next; if that is no depth attachment either, the fallback
      // below still ends at D32.
      if (candidate == VK_FORMAT_D32_SFLOAT && overrides.rejectD32Depth) continue;
      if (optimalFeatures(candidate) & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) {
        d.depthFormat = candidate;
        break;
      }
    }
    if (d.depthFormat == VK_FORMAT_UNDEFINED) {
      // Without a device to ask (tests of the plan's bookkeeping) D32 is assumed; a real device
      // without either format is refused by checkRequiredCapabilities.
      if (canQuery) d.warnings.emplace_back("Falling back to D32_SFLOAT for depth");
      d.depthFormat = VK_FORMAT_D32_SFLOAT;
    }
  }

  if (request.normalFormat != VK_FORMAT_UNDEFINED) {
    // Without a device the 16-bit format is taken before the override is looked at, so
    // rejectRgba16Normal has an effect only where features can be queried.
    d.normalFormat = request.normalFormat;
  } else if (!canQuery || (!overrides.rejectRgba16Normal &&
                           (optimalFeatures(VK_FORMAT_R16G16B16A16_SFLOAT) & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))) {
    d.normalFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
  } else {
    d.warnings.emplace_back("R16G16B16A16_SFLOAT not supported for color attachment, using R32G32B32A32_SFLOAT");
    d.normalFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
  }
}

void probeMsaa(const AttachmentRequest& request, const IAttachmentDevice& device,
               const AttachmentPlanTestOverrides& overrides, AttachmentDecision& d) {
  d.colorFormat = request.colorFormat;
  // Sets the four fields together, so that the sample count, the flag and the resolve mode cannot
  // disagree.
  auto singleSampled = [&](std::int32_t state) {
    d.state = state;
    d.sampleCount = 1;
    d.msaa = false;
    d.stencilResolveMode = VK_RESOLVE_MODE_NONE;
  };
  if (!device.canQuery() || !device.hasDevice()) {
    singleSampled(AttachmentDecision::kPlannedSingleSampled);
  } else {
    const bool renderPass2 = device.hasCreateRenderPass2();
    // The first answer other than 0 ends the chain. Colour 1 leads to the fallback even if a later
    // query would have failed, while colour 0 followed by pick 2 is fatal. The face island needs
    // no probe of its own, as it takes the pick format.
    int answer = device.supportsSamples(d.colorFormat, kColorProbeUsage);
    if (answer == 0) answer = device.supportsSamples(request.pickFormat, kColorProbeUsage);
    if (answer == 0) answer = device.supportsSamples(d.depthFormat, kDepthProbeUsage);
    if (answer == 0) answer = device.supportsSamples(d.normalFormat, kColorProbeUsage);

    if (answer == 0 && renderPass2 && !overrides.forceSingleSampled) {
      const DepthStencilResolveModes resolve = device.depthStencilResolveModes();
      // A depth format with stencil resolves its stencil too; without independentResolveNone the
      // stencil mode must equal the depth mode, so SAMPLE_ZERO has to be offered for both.
      const bool depthOk = resolve.depth & VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
      // D24 with stencil therefore falls back to one sample when SAMPLE_ZERO is offered for depth
      // alone; for plain D32 the stencil modes are not looked at.
      const bool stencilOk = !formatHasStencil(d.depthFormat) || (resolve.stencil & VK_RESOLVE_MODE_SAMPLE_ZERO_BIT);
      if (depthOk && stencilOk) {
        d.state = AttachmentDecision::kPlannedMsaa;
        d.sampleCount = 4;
        d.msaa = true;
        d.stencilResolveMode =
            formatHasStencil(d.depthFormat) ? VK_RESOLVE_MODE_SAMPLE_ZERO_BIT : VK_RESOLVE_MODE_NONE;
      } else {
        singleSampled(AttachmentDecision::kPlannedSingleSampled);
      }
    } else {
      // Answers 0 and 1 both end single-sampled here: 0 gets this far when render pass 2 is
      // missing or the override forces it. A failed query stays fatal even under the override.
      singleSampled(answer == 2 ? AttachmentDecision::kNotPlanned : AttachmentDecision::kPlannedSingleSampled);
    }
  }
  if (d.state == AttachmentDecision::kNotPlanned) {
    d.fatal = "Failed to query 4× MSAA or depth-stencil resolve capabilities";
    return;
  }
  if (d.state == AttachmentDecision::kPlannedSingleSampled)
    d.warnings.emplace_back("4× MSAA, render-pass2, or depth-stencil resolve not available — falling back to 1× (no MSAA)");
}

// Every plan writes four colour outputs with different write masks and blends only the first,
// samples every target in the composite and copies pick and depth texels: a device that cannot
// is refused here rather than by a validation error or a black viewport later.
void checkRequiredCapabilities(const IAttachmentDevice& device, AttachmentDecision& d) {
  if (!device.canQuery()) return;
  if (!device.independentBlend()) {
    d.fatal = "Vulkan device lacks the independentBlend feature, which the viewport's main pass needs";
    return;
  }
  struct Need {
    VkFormat format;
    VkFormatFeatureFlags features;
    const char* role;
  };
  const VkFormatFeatureFlags colorNeeds = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
  const std::array<Need, 5> needs{{
      {d.colorFormat, colorNeeds, "scene colour"},
      {d.pickFormat, colorNeeds | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT, "pick id"},
      {d.depthFormat,
       VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
           VK_FORMAT_FEATURE_TRANSFER_SRC_BIT,
       "depth"},
      {d.normalFormat, colorNeeds, "normal"},
      {d.faceIslandFormat, colorNeeds, "face island"},
  }};
  for (const Need& need : needs) {
    const VkFormatFeatureFlags has = device.optimalTilingFeatures(need.format);
    // The mask has to match in full: colour attachment (0x80) plus sampled (0x1) needs 0x81, so a
    // format that offers only 0x1 is refused.
    if ((has & need.features) != need.features) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "Vulkan device cannot use format %d for the viewport's %s target (needs features 0x%x, has 0x%x)",
                    static_cast<int>(need.format), need.role, static_cast<unsigned>(need.features),
                    static_cast<unsigned>(has));
      d.fatal = text;
      return;
    }
  }
}

} // namespace

bool formatHasStencil(VkFormat format) {
  return format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_D32_SFLOAT_S8_UINT ||
         format == VK_FORMAT_D16_UNORM_S8_UINT;
}

AttachmentDecision decideAttachmentPlan(const AttachmentRequest& request, const IAttachmentDevice& device,
                                        const AttachmentPlanTestOverrides& overrides) {
  AttachmentDecision d;
  chooseFormats(request, device, overrides, d);
  probeMsaa(request, device, overrides, d);
  // The pick and face-island formats still hold their defaults on this path; create() stops at the
  // fatal text before it reads them.
  if (!d.fatal.empty()) return d;
  // Both have to be set before the check, which tests them; probeMsaa() read the pick format from
  // the request itself.
  d.pickFormat = request.pickFormat;
  d.faceIslandFormat = request.pickFormat;
  checkRequiredCapabilities(device, d);
  return d;
}

} // namespace render
