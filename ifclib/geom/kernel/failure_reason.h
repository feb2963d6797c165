#pragma once
// Why a geometry conversion failed, as the failure reports give it, from the exception being
// handled: the one place that knows which exceptions a conversion may end in and how each reads.

#include <string>
#include <string_view>

namespace ifclib::geom::kernel {

// The reason of the exception being handled: a std::exception's what() after `context` (a prefix
// naming the step, "opening: "), an OpenCASCADE failure (Standard_Failure) as "OpenCASCADE:
// <message>", which names its own source and takes no context. std::bad_alloc, which ends the
// conversion, and exceptions of any other type are rethrown; OpenCASCADE's Standard_OutOfMemory
// leaves as std::bad_alloc. Call only inside a catch handler,
// as in
//   try { ... } catch (...) { failures.push_back({id, type, currentFailureReason("opening: ")}); }
[[nodiscard]] std::string currentFailureReason(std::string_view context = {});

} // namespace ifclib::geom::kernel
