#pragma once
// Load options read from the environment at the start of every load, and the IFC type filter.
//
// Nothing is cached: every reader consults the environment again, so a variable changed between
// two loads takes effect at the next read. An invalid value is replaced by its default after one
// "[ifc] " warning; unset and empty variables are silent. The environment is the one the owner
// of the load hands down (the program hands the process's own); a reader given none sees no
// variable set and returns the defaults.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/environment.h"
#include "ifc/common/listed_product.h"
#include "ifc/common/process_hooks.h"

namespace ifc {

struct TypeFilter {
  bool loadAll = false;                         // keep every product whatever its type
  std::unordered_set<std::string> types;        // exact, case-sensitive schema type names; no subtypes
  std::unordered_set<std::string> hiddenTypes;  // loaded, but hidden when the model is first shown
};

struct LoadOptions {
  std::uint64_t maxProducts = 0;  // keep at most this many products after the type filter; 0 = no cap
  std::uint64_t maxTriangles = 0; // triangle budget of the load; 0 = no cap
  std::uint64_t warnGpuMib = 0;   // warn when the estimated GPU geometry reaches this many MiB; 0 = never
  TypeFilter typeFilter;
  // The device-local memory the model's draw groups may take, in bytes: a load whose draw groups
  // would take more is refused before they are made, as the reveal would refuse them. None (the
  // headless tools, which have no device): no limit. Never read from the environment.
  std::optional<std::uint64_t> deviceMemoryBytes;
  // Where the pipeline and its geometry extraction read the load's other variables (workers,
  // iterator mode, deflections, reuse mode), and its allocator hook.
  ProcessHooks process;
};

enum class IteratorMode : int {
  Outer = 0,    // outer-sharded single-threaded iterators
  Internal = 1, // one filtered iterator with internal threads
};

// Caps from STELVANE2_IFC_MAX_PRODUCTS, _MAX_TRIANGLES, _WARN_GPU_MIB; the filter from
// STELVANE2_IFC_TYPE_FILTER ("all", "extended", else the structural default). The options keep
// `environment` (process.environment) for the variables the load reads later, so it must outlive
// the load; a temporary does not compile.
[[nodiscard]] LoadOptions readLoadOptions(const base::IEnvironment& environment = base::emptyEnvironment());
LoadOptions readLoadOptions(const base::IEnvironment&& environment) = delete;

// STELVANE2_IFC_ITERATOR_MODE: "outer" or "internal" (the default).
[[nodiscard]] IteratorMode readIteratorMode(const base::IEnvironment& environment = base::emptyEnvironment());

// STELVANE2_IFC_WORKERS in 1..128, default 16.
[[nodiscard]] int readWorkerCount(const base::IEnvironment& environment = base::emptyEnvironment());

// A base-10 int read by strtol's rules; the default when unset, empty, invalid or outside
// [minimum, maximum]. A number beyond 32 bits is out of range and named as written.
[[nodiscard]] int readBoundedIntEnv(const char* name, int defaultValue, int minimum, int maximum,
                                    const base::IEnvironment& environment = base::emptyEnvironment());

// A base-10 u64 (leading white space and a plus sign allowed); 0 when unset or empty, and 0 after
// an "Ignoring invalid" warning when invalid: anything but the digits, a negative number ("-1",
// which strtoull would take as 18446744073709551615, no cap at all) or one beyond 64 bits.
[[nodiscard]] std::uint64_t readUnsignedEnv(const char* name,
                                            const base::IEnvironment& environment = base::emptyEnvironment());

// The environment the options were read from, or the empty one when they name none.
[[nodiscard]] const base::IEnvironment& environmentOf(const LoadOptions& options);

// The default filter: the structural types; openings are loaded but start hidden.
[[nodiscard]] TypeFilter makeStructuralTypeFilter();
// The structural types plus doors, windows, stairs, railings, ramps and roofs.
[[nodiscard]] TypeFilter makeExtendedStructuralTypeFilter();

// Removes, in place and keeping the order of the rest, every product the filter does not keep.
void applyTypeFilter(std::vector<ListedProduct>& products, const LoadOptions& options);

} // namespace ifc
