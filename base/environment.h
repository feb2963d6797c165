#pragma once
// Read access to environment variables, handed down from the program. Libraries never ask the
// process for a variable themselves: the program hands them the process's own reader
// (platform::ProcessEnvironment), tests hand a MapEnvironment of their own, so what a library
// reads is decided by whoever owns it.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace base {

class IEnvironment {
public:
  virtual ~IEnvironment() = default;
  // The variable's value, exactly as set ("" for a variable set to the empty string); nothing
  // when it is not set. Nothing is cached: each call reads anew. Any thread may call at once.
  [[nodiscard]] virtual std::optional<std::string> get(const char* name) const = 0;
};

// A fixed set of variables of its own, the process's environment untouched. set and unset must
// not run while another thread reads.
class MapEnvironment final : public IEnvironment {
public:
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> variables)
      : variables_(variables) {}

  void set(const std::string& name, std::string value) { variables_[name] = std::move(value); }
  void unset(const std::string& name) { variables_.erase(name); }
  [[nodiscard]] std::optional<std::string> get(const char* name) const override;

private:
  std::map<std::string, std::string, std::less<>> variables_;
};

// An environment in which no variable is set; lives as long as the process.
[[nodiscard]] const IEnvironment& emptyEnvironment();

} // namespace base
