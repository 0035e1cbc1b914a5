// Running AppleScript for the window: always on the main thread, whichever thread asks.
#pragma once

#include <string>

#include "engine/elevation.hpp"
#include "engine/result.hpp"
#include "shell/app.hpp"

namespace harmoloom {

// Hands `source` to the main thread, waits for the outcome and returns it.
Result<> run_apple_script_on_main_thread(const shell::AppHandle& app, std::string source);

// The window's elevation: the elevated `do shell script` statement, run on the main thread.
Elevate elevate_on_main_thread(const shell::AppHandle& app, std::string product);

}  // namespace harmoloom
