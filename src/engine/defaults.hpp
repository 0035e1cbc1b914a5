// What the page's Default view installs on macOS: every format, into the system-wide plug-in
// folders, with the sound library in its recorded or default folder. The page keeps its own copy
// of these folders (ui/src/lib/paths.ts); the two must agree.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/plugin_check.hpp"
#include "engine/records.hpp"

namespace harmoloom {

inline constexpr std::string_view kDefaultLibraryFolder = "/Users/Shared/Orvellia/Harmoloom";

// One plug-in format: its short name on a command line, its label for people, its system folder
// and where a request carries its destination.
struct FormatInfo {
  PluginFormat format;
  std::string_view name;
  std::string_view label;
  std::string_view default_folder;
  std::optional<std::string> InstallOptions::* destination;
};

// VST3, Audio Unit, AAX: the page's order.
std::span<const FormatInfo> plugin_formats();
const FormatInfo& format_info(PluginFormat format);

// The folder recorded in the link file; the default folder when there is none or it cannot be
// read, as the page decides at start-up.
std::string default_library_folder();

// The Default view's request: the library folder above and every format in its system folder.
InstallOptions default_install_options();

}  // namespace harmoloom
