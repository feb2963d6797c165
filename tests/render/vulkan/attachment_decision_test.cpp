// The attachment plan's decisions against described devices: every fallback, warning and reason
// to stop, none of which the test machine's device would reach by itself.
#include "render/vulkan/attachment_decision.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace render {
namespace {

// With all bits set, a format passes whatever feature mask it is tested against.
constexpr VkFormatFeatureFlags kAllFeatures = ~VkFormatFeatureFlags{0};
// One text serves every cause of dropping to a single sample, so a warning does not tell which
// capability was lacking. The tests compare these strings exactly, and a change of wording has to
// be made here too.
const std::string kMsaaFallback =
    "4× MSAA, render-pass2, or depth-stencil resolve not available — falling back to 1× (no MSAA)";
const std::string kDepthFallback = "Falling back to D32_SFLOAT for depth";
const std::string kNormalFallback = "R16G16B16A16_SFLOAT not supported for color attachment, using R32G32B32A32_SFLOAT";

// A device that offers everything unless told otherwise, and counts what it is asked.
struct DescribedDevice final : IAttachmentDevice {
  bool query = true;
  bool device = true;
  std::map<VkFormat, VkFormatFeatureFlags> features; // missing: every feature
  std::map<VkFormat, int> samples;                   // missing: 4 samples supported
  bool renderPass2 = true;
  // The depth mode comes first, then the stencil mode. Cases clear one of them to take away that
  // resolve alone.
  DepthStencilResolveModes resolve{VK_RESOLVE_MODE_SAMPLE_ZERO_BIT, VK_RESOLVE_MODE_SAMPLE_ZERO_BIT};
  bool blend = true;
  // Mutable because the interface's methods are const but still have to count their calls.
  mutable int asked = 0;            // questions beyond canQuery and hasDevice
  mutable int sampleQuestions = 0;

  bool canQuery() const override { return query; }
  bool hasDevice() const override { return device; }
  VkFormatFeatureFlags optimalTilingFeatures(VkFormat format) const override {
    ++asked;
    const auto found = features.find(format);
    // An entry of 0 is not the same as a missing one: it describes a format that can do nothing,
    // while a missing format can do everything.
    return found == features.end() ? kAllFeatures : found->second;
  }
  // The result is a status, not a sample count: 0 means the format supports the samples, 1 that it
  // does not, and 2 that the query itself failed. The first two lead to a plan with or without
  // MSAA, the last to a fatal error.
  int supportsSamples(VkFormat format, VkImageUsageFlags) const override {
    ++asked;
    ++sampleQuestions;
    const auto found = samples.find(format);
    return found == samples.end() ? 0 : found->second;
  }
  bool hasCreateRenderPass2() const override {
    ++asked;
    return renderPass2;
  }
  DepthStencilResolveModes depthStencilResolveModes() const override {
    ++asked;
    return resolve;
  }
  bool independentBlend() const override {
    ++asked;
    return blend;
  }
};

struct DecisionCase {
  const char* name;
  DescribedDevice device;
  AttachmentRequest request;
  // The three flags force a single sample, reject D32 for depth and reject RGBA16 for normals, in
  // that order.
  AttachmentPlanTestOverrides overrides;
  std::int32_t state;
  VkFormat depth;
  VkFormat normal;
  VkResolveModeFlagBits stencilResolve;
  std::vector<std::string> warnings;
  std::string fatal;
};

// Starts from a fully capable device and returns its own copy, so one case's changes cannot reach
// another. The plain function pointer accepts only lambdas that capture nothing.
DescribedDevice described(void (*change)(DescribedDevice&)) {
  DescribedDevice d;
  change(d);
  return d;
}

constexpr std::int32_t kMsaa = AttachmentDecision::kPlannedMsaa;
constexpr std::int32_t kSingle = AttachmentDecision::kPlannedSingleSampled;
constexpr std::int32_t kNone = AttachmentDecision::kNotPlanned;
constexpr VkFormat kD32 = VK_FORMAT_D32_SFLOAT;
constexpr VkFormat kD24S8 = VK_FORMAT_D24_UNORM_S8_UINT;
constexpr VkFormat kRgba16 = VK_FORMAT_R16G16B16A16_SFLOAT;
constexpr VkFormat kRgba32 = VK_FORMAT_R32G32B32A32_SFLOAT;
// Expected whenever the depth format has no stencil or the plan is single-sampled. Only D24S8
// together with MSAA asks for a stencil resolve.
constexpr VkResolveModeFlagBits kNoResolve = VK_RESOLVE_MODE_NONE;
constexpr VkResolveModeFlagBits kSampleZero = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;

TEST(AttachmentDecision, ChoosesFormatsAndSamplesAndTellsEveryFallbackAndReasonToStop) {
  // A format named in the request wins over the override flags: one case rejects both D32 and
  // RGBA16, yet keeps its requested D24S8 and RGBA32 and gets no warning. When neither depth
  // format works, the plan still settles on D32 with a warning, and the fatal text then reports
  // that format.
  const DecisionCase cases[] = {
      {"a capable device gets the 4x plan", {}, {}, {}, kMsaa, kD32, kRgba16, kNoResolve, {}, ""},
      {"forced single-sampled", {}, {}, {true, false, false}, kSingle, kD32, kRgba16, kNoResolve, {kMsaaFallback}, ""},
      {"D32 rejected: D24S8, its stencil resolved too", {}, {}, {false, true, false}, kMsaa, kD24S8, kRgba16,
       kSampleZero, {}, ""},
      {"D24S8 without a stencil SAMPLE_ZERO resolve",
       described([](DescribedDevice& d) { d.resolve.stencil = 0; }), {}, {false, true, false}, kSingle, kD24S8,
       kRgba16, kNoResolve, {kMsaaFallback}, ""},
      {"no SAMPLE_ZERO depth resolve", described([](DescribedDevice& d) { d.resolve.depth = 0; }), {}, {}, kSingle,
       kD32, kRgba16, kNoResolve, {kMsaaFallback}, ""},
      {"no vkCreateRenderPass2", described([](DescribedDevice& d) { d.renderPass2 = false; }), {}, {}, kSingle, kD32,
       kRgba16, kNoResolve, {kMsaaFallback}, ""},
      {"the normal target without 4 samples",
       described([](DescribedDevice& d) { d.samples[VK_FORMAT_R16G16B16A16_SFLOAT] = 1; }), {}, {}, kSingle, kD32,
       kRgba16, kNoResolve, {kMsaaFallback}, ""},
      {"RGBA16 normal rejected", {}, {}, {false, false, true}, kMsaa, kD32, kRgba32, kNoResolve, {kNormalFallback}, ""},
      {"the request's depth and normal are taken as they are", {}, {VK_FORMAT_B8G8R8A8_UNORM, kD24S8,
       VK_FORMAT_R32_SINT, kRgba32}, {false, true, true}, kMsaa, kD24S8, kRgba32, kSampleZero, {}, ""},
      {"no device to ask", described([](DescribedDevice& d) { d.query = false; }), {}, {}, kSingle, kD32, kRgba16,
       kNoResolve, {kMsaaFallback}, ""},
      {"a physical device without a logical one", described([](DescribedDevice& d) { d.device = false; }), {}, {},
       kSingle, kD32, kRgba16, kNoResolve, {kMsaaFallback}, ""},
      {"the sample query fails", described([](DescribedDevice& d) { d.samples[VK_FORMAT_R32_SINT] = 2; }), {}, {},
       kNone, kD32, kRgba16, kNoResolve, {}, "Failed to query 4× MSAA or depth-stencil resolve capabilities"},
      {"no independentBlend", described([](DescribedDevice& d) { d.blend = false; }), {}, {}, kMsaa, kD32, kRgba16,
       kNoResolve, {}, "Vulkan device lacks the independentBlend feature, which the viewport's main pass needs"},
      {"neither depth format is a depth attachment",
       described([](DescribedDevice& d) { d.features[VK_FORMAT_D32_SFLOAT] = d.features[VK_FORMAT_D24_UNORM_S8_UINT] = 0; }),
       {}, {}, kMsaa, kD32, kRgba16, kNoResolve, {kDepthFallback},
       "Vulkan device cannot use format 126 for the viewport's depth target (needs features 0x4201, has 0x0)"},
      {"a pick format that cannot be copied from",
       described([](DescribedDevice& d) {
         // Color attachment (0x80) and sampled image (0x1) make the 0x81 in the message. The
         // needed 0x4081 also contains transfer source (0x4000), which this format lacks.
         d.features[VK_FORMAT_R32_SINT] = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
       }),
       {}, {}, kMsaa, kD32, kRgba16, kNoResolve, {},
       "Vulkan device cannot use format 99 for the viewport's pick id target (needs features 0x4081, has 0x81)"},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AttachmentDecision d = decideAttachmentPlan(c.request, c.device, c.overrides);
    // State and fatal text are separate results. A missing independentBlend feature or an unusable
    // format leaves the state at planned MSAA, so a caller has to look at the fatal text as well
    // before using the plan.
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.msaa, c.state == kMsaa);
    // Every state other than planned MSAA reports one sample, including the unplanned one after a
    // failed query.
    EXPECT_EQ(d.sampleCount, c.state == kMsaa ? 4 : 1);
    EXPECT_EQ(d.colorFormat, c.request.colorFormat);
    EXPECT_EQ(d.depthFormat, c.depth);
    EXPECT_EQ(d.normalFormat, c.normal);
    EXPECT_EQ(d.stencilResolveMode, c.stencilResolve);
    EXPECT_EQ(d.warnings, c.warnings);
    EXPECT_EQ(d.fatal, c.fatal);
    // The pick formats are checked only for plans without a fatal error. Both id targets take the
    // format of the request's pick target.
    if (c.fatal.empty()) {
      EXPECT_EQ(d.pickFormat, c.request.pickFormat);
      EXPECT_EQ(d.faceIslandFormat, c.request.pickFormat);
    }
  }
}

TEST(AttachmentDecision, AsksNothingWithoutADeviceAndNoSampleCountWithoutALogicalOne) {
  DescribedDevice none;
  // The result alone cannot tell this device from one that lacks only the logical device, because
  // both fall back to a single sample with the same warning. The counters show which questions
  // were put to it.
  none.query = false;
  (void)decideAttachmentPlan({}, none);
  EXPECT_EQ(none.asked, 0);

  DescribedDevice physicalOnly;
  physicalOnly.device = false;
  (void)decideAttachmentPlan({}, physicalOnly);
  EXPECT_EQ(physicalOnly.sampleQuestions, 0);
  EXPECT_GT(physicalOnly.asked, 0) << "formats and capabilities are still checked";
}

} // namespace
} // namespace render
