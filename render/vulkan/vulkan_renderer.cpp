#include "render/vulkan/vulkan_renderer.h"

#include <QVulkanDeviceFunctions>
#include <QVulkanFunctions>
#include <QVulkanInstance>

#include <utility>

namespace render {

namespace {

// How often a Paced policy is asked again. Short, so a finished load is revealed within a few
// milliseconds; asking costs no more than reading the load's state.
constexpr int kPacingCheckMs = 15;

} // namespace

VulkanRenderer::VulkanRenderer(QVulkanWindow* window, IGpuSessionLifecycle* lifecycle,
                               IFrameOrchestrator* orchestrator, RenderLoopPolicy* policy)
    : window(window), lifecycle(lifecycle), orchestrator(orchestrator), policy(policy) {
  if (!lifecycle) qFatal("VulkanRenderer requires IGpuSessionLifecycle");
  if (!orchestrator) qFatal("VulkanRenderer requires IFrameOrchestrator");
  if (!policy) qFatal("VulkanRenderer requires RenderLoopPolicy");
  pacingTimer.setInterval(kPacingCheckMs);
  QObject::connect(&pacingTimer, &QTimer::timeout, &pacingTimer, [this] { onPacingTick(); });
}

VulkanRenderer::~VulkanRenderer() {
  // The core may still hold the readback's address; it must not read it after this.
  if (pickReadback) orchestrator->setPickReadback(nullptr);
}

GpuUploadContext VulkanRenderer::uploadContext() const {
  return GpuUploadContext{window->device(),        deviceFunctions,        window->physicalDevice(),
                          window->vulkanInstance()->functions(), window->graphicsQueue(), transferCommandPool};
}

void VulkanRenderer::initResources() {
  deviceFunctions = window->vulkanInstance()->deviceFunctions(window->device());
  frameResources.initialize(window, deviceFunctions);

  VkCommandPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  poolInfo.queueFamilyIndex = window->graphicsQueueFamilyIndex();
  const VkResult r = deviceFunctions->vkCreateCommandPool(window->device(), &poolInfo, nullptr, &transferCommandPool);
  if (r != VK_SUCCESS) qFatal("Failed to create transfer command pool: %d", static_cast<int>(r));

  pipelines.createMainPipelines(window, deviceFunctions, frameResources.renderPass(),
                                frameResources.descriptorSetLayout(), frameResources.sampleCount());
  pipelines.createCompositePipeline(frameResources.compositeRenderPass(), frameResources.compositeSetLayout(),
                                    frameResources.descriptorSetLayout());
  pipelines.createGizmoPipeline(frameResources.gizmoRenderPass());

  auto fresh = std::make_unique<VulkanPickReadback>(window, deviceFunctions);
  std::swap(pickReadback, fresh); // the old readback (previous session) goes after the swap
  orchestrator->setPickReadback(pickReadback.get());
  fresh.reset();

  if (!lifecycle->onGpuReady(uploadContext())) qFatal("Failed to add reference scene");
  window->requestUpdate();
}

void VulkanRenderer::initSwapChainResources() {
  const QSize size = window->swapChainImageSize();
  if (!size.isEmpty()) orchestrator->setViewportSize(size.width(), size.height());
  frameResources.createSwapChainResources();
  if (pickReadback) pickReadback->createStagingBuffers(window->swapChainImageCount());
  imageTracker.reset();
}

void VulkanRenderer::releaseSwapChainResources() {
  imageTracker.reset();
  if (pickReadback) pickReadback->releaseStagingBuffers();
  frameResources.releaseSwapChainResources();
}

void VulkanRenderer::releaseResources() {
  pacingTimer.stop();
  const VkDevice device = window->device();
  if (device != VK_NULL_HANDLE && deviceFunctions) {
    deviceFunctions->vkDeviceWaitIdle(device);
    frameResources.releaseSwapChainResources();
    // Staging buffers belong to this device; the readback object itself survives until the
    // next session replaces it, but nothing it read before stays valid.
    if (pickReadback) pickReadback->releaseStagingBuffers();
    lifecycle->onGpuLost(GpuTeardownContext{device, deviceFunctions});
    if (transferCommandPool) deviceFunctions->vkDestroyCommandPool(device, transferCommandPool, nullptr);
    transferCommandPool = VK_NULL_HANDLE;
    pipelines.destroy();
    frameResources.release();
  } else {
    imageTracker.reset();
    frameResources.release();
  }
}

void VulkanRenderer::recordMainPass(const FramePacket& packet, bool pickCopy, VkCommandBuffer cb,
                                    int frameSlot, int imageIndex, QSize size) {
  // Without outlines or a pick copy only the scene colour and depth are kept and written.
  const bool colourOnly = !packet.showEdges && !pickCopy;
  QVulkanDeviceFunctions* df = deviceFunctions;
  VkClearValue clears[5]{};
  clears[0].color = backgroundClearColour(packet.background);
  clears[2].depthStencil = {0.0f, 0}; // reverse Z: 0 is the far plane
  VkRenderPassBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin.renderPass = frameResources.renderPassFor(packet.showEdges, pickCopy);
  begin.framebuffer = frameResources.framebuffer(imageIndex);
  begin.renderArea = {{0, 0}, {static_cast<std::uint32_t>(size.width()), static_cast<std::uint32_t>(size.height())}};
  begin.clearValueCount = 5;
  begin.pClearValues = clears;
  df->vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);

  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(size.width()), static_cast<float>(size.height()), 0.0f, 1.0f};
  df->vkCmdSetViewport(cb, 0, 1, &viewport);
  df->vkCmdSetScissor(cb, 0, 1, &begin.renderArea);

  frameResources.updateFrameBuffers(packet, frameSlot);
  const VkDescriptorSet set = frameResources.descriptorSet(frameSlot);
  df->vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines.mainLayout, 0, 1, &set, 0, nullptr);

  int boundKind = -1;
  bool bound = false;
  for (const DrawCommand& command : packet.drawCommands) {
    const GpuMesh* mesh = command.mesh;
    if (!mesh || !mesh->vertexBuffer || mesh->indexCount == 0 || command.pipelineKind == kPipelineInstanced) continue;
    if (!bound || command.pipelineKind != boundKind) {
      df->vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                            pipelines.pipelineForKind(command.pipelineKind, colourOnly));
      boundKind = command.pipelineKind;
      bound = true;
    }
    MainDrawConstants constants{};
    std::copy(command.model.begin(), command.model.end(), constants.model);
    constants.flag = command.flag ? 1.0f : 0.0f;
    constants.selectionLookup = command.objectIndex >= 0 && !packet.selectedIds.empty() ? 1 : 0;
    df->vkCmdPushConstants(cb, pipelines.mainLayout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           sizeof constants, &constants);
    const VkDeviceSize offset = 0;
    df->vkCmdBindVertexBuffers(cb, 0, 1, &mesh->vertexBuffer, &offset);
    df->vkCmdBindIndexBuffer(cb, mesh->indexBuffer, 0, mesh->indexType);
    df->vkCmdDrawIndexed(cb, mesh->indexCount, 1, 0, 0, 0);
  }

  if (!packet.instancedBatches.empty()) {
    df->vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                          pipelines.pipelineForKind(kPipelineInstanced, colourOnly));
    df->vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines.instancedLayout, 0, 1, &set, 0, nullptr);
    for (const InstancedBatch& batch : packet.instancedBatches) {
      const GpuMesh* mesh = batch.mesh;
      if (!mesh || !mesh->vertexBuffer || mesh->indexCount == 0 || batch.instanceCount == 0 || !batch.instanceBuffer)
        continue;
      const VkBuffer buffers[2] = {mesh->vertexBuffer, batch.instanceBuffer};
      const VkDeviceSize offsets[2] = {0, 0};
      df->vkCmdBindVertexBuffers(cb, 0, 2, buffers, offsets);
      df->vkCmdBindIndexBuffer(cb, mesh->indexBuffer, 0, mesh->indexType);
      df->vkCmdDrawIndexed(cb, mesh->indexCount, batch.instanceCount, 0, 0, 0);
    }
  }
  frameResources.unmapUniformBuffer(frameSlot);
  df->vkCmdEndRenderPass(cb);
}

void VulkanRenderer::startNextFrame() {
  ++startedFrames;
  const QSize size = window->swapChainImageSize();
  if (size.isEmpty() || !frameResources.framebuffer(0)) {
    window->frameReady();
    return;
  }
  const int frameSlot = window->currentFrame();
  const int imageIndex = window->currentSwapChainImageIndex();
  const VkCommandBuffer cb = window->currentCommandBuffer();

  orchestrator->setViewportSize(size.width(), size.height());
  inFrame = true;
  const FramePacket& packet = orchestrator->prepareFrame(uploadContext());
  // Taken before the main pass, which resolves the pick targets only for a frame that copies.
  const PickRequest pick = orchestrator->takePickRequest();
  const bool pickCopy = pick.requested && pickReadback;
  recordMainPass(packet, pickCopy, cb, frameSlot, imageIndex, size);

  PostMainPassInputs post;
  post.commandBuffer = cb;
  post.imageIndex = imageIndex;
  post.pickReadback = pickReadback.get();
  post.pick = pick;
  post.mainSet = frameResources.descriptorSet(frameSlot);
  post.compositePipeline = pipelines.compositePipeline;
  post.sceneCopyPipeline = pipelines.sceneCopyPipeline;
  post.compositeLayout = pipelines.compositeLayout;
  post.gizmoPipeline = pipelines.gizmoPipeline;
  post.gizmoLayout = pipelines.gizmoLayout;
  post.swapchainImage = window->swapChainImage(imageIndex);
  post.packet = &packet;
  post.swapchainSize = size;
  post.functions = deviceFunctions;
  const bool pickCopied = frameResources.recordPostMainPasses(post);

  if (imageTracker.needsPresentSync(frameSlot, imageIndex)) {
    const VkResult r = deviceFunctions->vkDeviceWaitIdle(window->device());
    if (r != VK_SUCCESS)
      qFatal("Failed to synchronize Vulkan presentation before frame submit: %d", static_cast<int>(r));
  }
  window->frameReady();
  imageTracker.record(frameSlot, imageIndex);
  if (pickCopied) pickReadback->readBack(imageIndex);
  orchestrator->finishFrame();
  inFrame = false;
  sinceLastFrame.start();
  NextFrame next = policy->nextFrame();
  // A request that came during the frame step was made for a state this frame may not show (the
  // command's effect, an expose after it): it gets its frame whatever the policy knows.
  if (std::exchange(updateRequestedInFrame, false)) next = NextFrame::Now;
  scheduleNextFrame(next);
}

bool VulkanRenderer::deferUpdateRequest() {
  if (!inFrame) return false;
  updateRequestedInFrame = true;
  return true;
}

void VulkanRenderer::scheduleNextFrame(NextFrame next) {
  switch (next) {
    case NextFrame::Now:
      pacingTimer.stop();
      window->requestUpdate();
      break;
    case NextFrame::Paced:
      if (!pacingTimer.isActive()) pacingTimer.start();
      break;
    case NextFrame::None:
      pacingTimer.stop();
      break;
  }
}

void VulkanRenderer::onPacingTick() {
  // A reveal inside the frame step pumps the event loop, so ticks can run inside a frame. An
  // answer taken then (queued commands, the reveal) would be gone for the frame's own question,
  // and an update requested before the frame is ready need not bring another: the frame asks when
  // it ends.
  if (inFrame) return;
  // The timer keeps running after a request: should that frame not come (the window is not
  // exposed), the next ticks ask again, and the frame's own answer decides what follows.
  switch (policy->nextFrame()) {
    case NextFrame::Now:
      window->requestUpdate();
      break;
    case NextFrame::Paced:
      if (!sinceLastFrame.isValid() || sinceLastFrame.elapsed() >= pacedFrameInterval.count()) window->requestUpdate();
      break;
    case NextFrame::None:
      pacingTimer.stop();
      break;
  }
}

} // namespace render
