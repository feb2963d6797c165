#pragma once
// The process's own environment, as the program hands it down.

#include "base/environment.h"

namespace platform {

// Asks the process environment at every call (getenv), so a variable changed between two reads
// takes effect at the next. The only place of the program that reads the process environment;
// only the program itself makes one and hands it to what it owns.
class ProcessEnvironment final : public base::IEnvironment {
public:
  [[nodiscard]] std::optional<std::string> get(const char* name) const override;
};

} // namespace platform
