// Running one complete shell command with administrator rights: through the system's password
// prompt (on the main thread for the window, on the calling thread without one), or directly
// when the process already runs as root.
#pragma once

#include <functional>
#include <string>

#include "result.hpp"
#include "shell/app.hpp"

namespace harmoloom {

// What the password prompt says the rights are for.
enum class ElevationPurpose { install, remove };

// Runs one complete shell command with administrator rights; the failure is the user-facing text.
using Elevate = std::function<Result<>(const std::string& command, ElevationPurpose purpose)>;

// The prompt's text: "{product} needs permission to install audio plugins." (or "remove").
std::string elevation_prompt(std::string_view product, ElevationPurpose purpose);

// The window: the elevated `do shell script` statement, run on the main thread.
Elevate elevate_on_main_thread(const shell::AppHandle& app, std::string product);

// No window, not root: the same statement, run on the calling thread.
Elevate elevate_on_this_thread(std::string product);

// Already root: `/bin/sh -c COMMAND` directly, no prompt. A failure reads like the script
// runner's for a failing `do shell script` (the command's standard error and exit status).
Elevate elevate_as_root();

}  // namespace harmoloom
