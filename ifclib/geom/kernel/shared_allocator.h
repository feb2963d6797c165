#pragma once
// OpenCASCADE gives every collection built without an allocator of its own one process-wide
// allocator, and every such collection copies the handle to it. Its reference count is thus one
// memory word that all conversion threads write on every list, map and vector they build: on
// eight threads the cache-line traffic on that word doubled the CPU time of booleans and shape
// building. The allocator lives until the process ends, so this layer can leave its count alone
// and count every other object exactly as OpenCASCADE does. Programs switch it on through
// ifclib::geom::setUpProcess().

namespace ifclib::geom::kernel {

// From now on, handles to the shared collection allocator are not counted in this process
// (where the OpenCASCADE version allows it; see sharedAllocatorUncounted). Meant for start-up,
// before conversion threads exist; a handle copied before the call and released after it leaves
// the count raised, which an object that lives until the end tolerates. Later calls do nothing.
void leaveSharedAllocatorUncounted();

// True when handles to the shared collection allocator are no longer counted in this process.
[[nodiscard]] bool sharedAllocatorUncounted();

} // namespace ifclib::geom::kernel
