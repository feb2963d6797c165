#pragma once
// What reveal-bench reports of the mesh slots a reveal made, apart from its driver so that a test
// can take the figures of slots really uploaded to a device.

#include <cstddef>
#include <cstdint>

#include "render/gpu/gpu_mesh_store.h"

namespace bench {

struct SlotFigures {
  std::uint64_t payloadBytes = 0;   // vertex and index bytes of the slots' buffers
  std::uint64_t allocatedBytes = 0; // device memory of those buffers
};

// The slots from `firstSlot` on that have device buffers. An uploaded slot has given its vertex
// and index lists back, so its payload is taken from the counts it keeps.
[[nodiscard]] inline SlotFigures slotFiguresFrom(const render::GpuMeshStore& store, std::size_t firstSlot) {
  SlotFigures figures;
  for (std::size_t slot = firstSlot; slot < store.slotCount(); ++slot) {
    const render::GpuMesh* mesh = store.mesh(static_cast<std::uint32_t>(slot));
    if (mesh->vertexBuffer == VK_NULL_HANDLE) continue;
    figures.payloadBytes += std::uint64_t{mesh->vertexCount} * sizeof(mesh::MeshVertex) +
                            std::uint64_t{mesh->indexCount} * sizeof(std::uint32_t);
    figures.allocatedBytes += mesh->allocatedBytes;
  }
  return figures;
}

} // namespace bench
