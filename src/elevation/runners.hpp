// The ways to run the engine's root call without a window: the system's password prompt on the
// calling thread (which runs the short root command), or directly when the process already runs
// as root. The window's own runner,
// which hands the prompt to the main thread, lives with the window.
#pragma once

#include <string>
#include <string_view>

#include "engine/elevation.hpp"
#include "engine/records.hpp"

namespace harmoloom {

// The elevated statement for a command and the prompt's text.
std::string build_elevated_script(std::string_view command, std::string_view prompt);

// `text` as one AppleScript string literal, quotes included.
std::string apple_script_string(std::string_view text);

// No window, not root: the elevated `do shell script` statement, run on the calling thread.
Elevate elevate_on_this_thread(std::string product);

// Already root: the root side's plan runs in this process, no prompt and no copy needed.
Elevate elevate_as_root();

// An install for this user alone: the same plan, in this process with the user's own rights; no
// prompt. It runs plans for this user only.
Elevate run_for_this_user();

// The runner a request's scope takes: this user's own rights, or `for_all_users`.
inline Elevate runner_for(InstallScope scope, Elevate for_all_users) {
  return scope == InstallScope::user ? run_for_this_user() : std::move(for_all_users);
}

}  // namespace harmoloom
