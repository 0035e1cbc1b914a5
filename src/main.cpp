// The window without arguments; the subcommands of a management tool or a terminal otherwise.
#include <algorithm>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "cli/cli_arguments.hpp"
#include "engine/own_executable.hpp"
#include "window/run.hpp"

int main(int argc, char** argv) {
  // What the root command will run a verified copy of: this file as it is now.
  harmoloom::keep_own_executable();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (harmoloom::cli::opens_window(args)) {
    // The end-to-end driver starts the window with --automation.
    const bool automation = std::ranges::find(args, "--automation") != args.end();
    const bool self_test = std::ranges::find(args, "--self-test") != args.end();
    return harmoloom::run({.automation = automation, .self_test = self_test});
  }
  return harmoloom::cli::run_without_window(args);
}
