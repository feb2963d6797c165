/*
 * Hashes string pairs and gathers ranges of them into sets.
 */
#include "ifc/common/load_model_snapshot.h"

#include "base/fnv1a.h"

namespace ifc {

std::uint64_t hashStringPair(const StringPair& pair) {
  // Doubling the second hash keeps (a, b) and (b, a) apart and stops equal strings cancelling to
  // 0.
  return base::fnv1a64(pair.first) ^ (base::fnv1a64(pair.second) * 2u);
}

StringPairSet buildStringPairSet(std::vector<StringPair>::const_iterator first,
                                 std::vector<StringPair>::const_iterator last) {
  StringPairSet set;
  set.reserve(static_cast<std::size_t>(last - first));
  set.insert(first, last);
  return set;
}

} // namespace ifc
