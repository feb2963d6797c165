/*
 * Succeeds unconditionally and touches no stream, so repeated calls change nothing.
 */
#include "platform/console.h"

namespace platform {

bool attachParentConsole() noexcept { return true; }

} // namespace platform
