#include "ifclib/geom/kernel/failure_reason.h"

#include <exception>
#include <new>

#include <Standard_Failure.hxx>

namespace ifclib::geom::kernel {

std::string currentFailureReason(std::string_view context) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return std::string(context) + e.what();
  } catch (const Standard_Failure& e) {
    const char* message = e.GetMessageString();
    return std::string("OpenCASCADE: ") + (message ? message : "");
  }
}

} // namespace ifclib::geom::kernel
