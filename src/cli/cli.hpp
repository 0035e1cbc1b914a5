// The installer without its window: the subcommands a management tool or a person at a terminal
// runs, on the same engine as the window. No toolkit is initialised on this road.
#pragma once

#include <span>
#include <string_view>

namespace harmoloom::cli {

// Runs the command line (the program's name left out) and returns the process's exit status:
// 0 success, 1 a failure or a difference found, 2 a bad command line or path, 3 the password
// prompt cancelled, 4 another install or uninstall still running.
int run_without_window(std::span<const std::string_view> args);

}  // namespace harmoloom::cli
