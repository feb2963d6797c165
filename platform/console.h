#pragma once
// Console attach for the headless modes.
//
// A windowed program on some platforms starts without a console and must attach to its parent's
// to print. On Linux a process always inherits its parent's standard streams, already pointing at
// the terminal or wherever they were redirected, so there is nothing to attach or reopen.

namespace platform {

// Makes standard output and standard error reach the parent's console where they have nowhere
// else to go; streams that are redirected stay as they are. Returns true when the streams are
// usable afterwards. Never fails the run.
bool attachParentConsole() noexcept;

} // namespace platform
