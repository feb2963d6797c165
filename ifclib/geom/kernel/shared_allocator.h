#pragma once
// OpenCASCADE gives every collection built without an allocator of its own one process-wide
// allocator, and every such collection copies the handle to it. Its reference count is thus one
// memory word that all conversion threads write on every list, map and vector they build: on
// eight threads the cache-line traffic on that word doubled the CPU time of booleans and shape
// building. The allocator lives until the process ends, so this layer can leave its count alone
// and count every other object exactly as OpenCASCADE does.
//
// The layer replaces two functions of OpenCASCADE's for the whole process, so no library may
// carry it: it is an object library (stelvane::ifclib_geom_shared_allocator) that only programs
// link, the viewer and the benchmarks. Linking it switches it on, before main runs; a handle
// copied before that and released after it leaves the count raised, which an object that lives
// until the end tolerates.

namespace ifclib::geom::kernel {

// True when handles to the shared collection allocator are not counted in this process (where
// the OpenCASCADE version allows the layer: 7.6; later versions count inline and define no such
// functions, and there this is false).
[[nodiscard]] bool sharedAllocatorUncounted();

} // namespace ifclib::geom::kernel
