// The command line of the installer without its window: which subcommand, which options.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats.hpp"
#include "engine/records.hpp"
#include "engine/result.hpp"

namespace harmoloom::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// The password prompt was cancelled; another install or uninstall held the lock too long.
inline constexpr int kExitCancelled = 3;
inline constexpr int kExitBusy = 4;

enum class Subcommand { Install, Uninstall, Verify, Status, Help, Version };

// What install does when a plug-in host is running: go on with a warning, or stop.
enum class HostsPolicy { Continue, Fail };

struct Arguments {
  Subcommand subcommand = Subcommand::Help;
  bool json = false;
  // install: the chosen formats in the page's order; empty when --formats was not given (all).
  std::vector<PluginFormat> formats;
  std::optional<std::string> library;
  // install: replace a newer installed version too.
  bool allow_downgrade = false;
  HostsPolicy if_hosts_running = HostsPolicy::Continue;
  // Every command: for all users (the default) or for this user alone (--scope user).
  InstallScope scope = InstallScope::system;
  // install: a folder given for each format, in the format table's order.
  std::array<std::optional<std::string>, kFormatCount> paths{};
  std::optional<std::string>& path(PluginFormat format) { return paths[format_index(format)]; }
  const std::optional<std::string>& path(PluginFormat format) const {
    return paths[format_index(format)];
  }
  bool operator==(const Arguments&) const = default;
};

// Whether these arguments (the program's name left out) open the window: none at all, or only
// those a launch adds on its own (the test driver's --automation, an old Finder's -psn_ serial).
bool opens_window(std::span<const std::string_view> args);

// Reads the arguments after the program's name. The failure is one line saying what is wrong.
Result<Arguments> read_arguments(std::span<const std::string_view> args);

// The --help text, and the line that follows a bad command line on standard error.
std::string usage_text();
std::string usage_line();

}  // namespace harmoloom::cli
