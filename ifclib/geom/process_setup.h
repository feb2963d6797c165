#pragma once
// Process-wide set-up for programs that convert geometry. The library never changes process
// state on its own; a program that converts geometry calls setUpProcess() once at start-up.

namespace ifclib::geom {

// Tunes the process for geometry conversion; call once from main, before any thread that
// converts geometry starts (later calls do nothing; safe from any thread). Without it every
// conversion is still correct, only slower, and slower the more threads convert:
// - glibc's allocator keeps freed memory for reuse instead of returning the top of the heap to
//   the system on every free. OpenCASCADE's mesher and booleans allocate and free large zeroed
//   blocks per face; with the default trim threshold each free gives the pages back and the
//   next face faults them in again (milliseconds for meshing a plain box). The peak is not
//   raised. Programs that need glibc's default trimming for other work should not call this.
// - Handles to OpenCASCADE's shared collection allocator are no longer reference counted
//   (see ifclib/geom/kernel/shared_allocator.h): every conversion thread would otherwise write
//   the same count on every collection it builds, which doubled the CPU time of booleans on
//   eight threads. The call also links that layer into the program.
void setUpProcess();

} // namespace ifclib::geom
