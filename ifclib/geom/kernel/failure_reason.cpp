#include "ifclib/geom/kernel/failure_reason.h"

#include <exception>
#include <new>

#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>

namespace ifclib::geom::kernel {

std::string currentFailureReason(std::string_view context) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const Standard_OutOfMemory&) {
    // OpenCASCADE's own allocation failure is memory running out all the same, not the item's.
    throw std::bad_alloc();
  } catch (const std::exception& e) {
    return std::string(context) + e.what();
  } catch (const Standard_Failure& e) {
    const char* message = e.GetMessageString();
    return std::string("OpenCASCADE: ") + (message ? message : "");
  }
}

} // namespace ifclib::geom::kernel
