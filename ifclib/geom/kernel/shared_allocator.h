#pragma once
// OpenCASCADE gives every collection built without an allocator of its own one process-wide
// allocator, and every such collection copies the handle to it. Its reference count is thus one
// memory word that all conversion threads write on every list, map and vector they build: on
// eight threads the cache-line traffic on that word doubled the CPU time of booleans and shape
// building. The allocator lives until the process ends, so this layer leaves its count alone and
// counts every other object exactly as OpenCASCADE does.

namespace ifclib::geom::kernel {

// True when handles to the shared collection allocator are no longer counted in this process.
// Calling it also keeps this layer linked into every program that converts geometry.
[[nodiscard]] bool sharedAllocatorUncounted();

} // namespace ifclib::geom::kernel
