#include "ifclib/geom/kernel/shared_allocator.h"

#include <atomic>

#include <NCollection_BaseAllocator.hxx>
#include <Standard_Transient.hxx>
#include <Standard_Version.hxx>

// OpenCASCADE 7.6 exports the two counting functions from its kernel library, and all its
// libraries, the kernel library itself included, call them through the dynamic linker, so the
// definitions below take their place for the whole process: a handle counted by one library and
// released by another always meets the same pair. Later versions count inline; there this layer
// defines nothing.
#if OCC_VERSION_HEX >= 0x070600 && OCC_VERSION_HEX < 0x070700
#define STELVANE2_UNCOUNTED_ALLOCATOR 1
#endif

#if defined(STELVANE2_UNCOUNTED_ALLOCATOR)

namespace {

// Set while the program's static objects are made, after OpenCASCADE's libraries are initialised
// and before main, and never reset. Handles copied before that are counted and may be released
// later uncounted: the count then stays above zero, which is what an object that lives until the
// end needs. A handle handed to another thread is handed over with some synchronisation, so the
// thread releasing it sees the pointer set if the copying one did. (This pointer also keeps the
// object reachable for leak checkers once OpenCASCADE's own handle to it is gone at exit.)
std::atomic<const Standard_Transient*> uncountedObject{nullptr};

[[maybe_unused]] const bool switchedOn = [] {
  uncountedObject.store(NCollection_BaseAllocator::CommonBaseAllocator().get(), std::memory_order_relaxed);
  return true;
}();

} // namespace

void Standard_Transient::IncrementRefCounter() const {
  if (this == uncountedObject.load(std::memory_order_relaxed))
    return;
  __atomic_add_fetch(&myRefCount_, 1, __ATOMIC_RELAXED);
}

Standard_Integer Standard_Transient::DecrementRefCounter() const {
  if (this == uncountedObject.load(std::memory_order_relaxed))
    return 1;
  // Release, so that the thread deleting the object sees every write made through other handles.
  return __atomic_sub_fetch(&myRefCount_, 1, __ATOMIC_ACQ_REL);
}

#endif

namespace ifclib::geom::kernel {

bool sharedAllocatorUncounted() {
  const Handle(NCollection_BaseAllocator)& shared = NCollection_BaseAllocator::CommonBaseAllocator();
  const Standard_Integer before = shared->GetRefCount();
  Handle(NCollection_BaseAllocator) copy = shared;
  return copy->GetRefCount() == before;
}

} // namespace ifclib::geom::kernel
