// What the page's Default view installs on macOS: every format the payload holds, into the
// system-wide plug-in folders, with the sound library in its recorded or default folder.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/plugin_check.hpp"
#include "engine/records.hpp"

namespace harmoloom {

// The folder recorded in the link file; the default folder when there is none or it cannot be
// read, as the page decides at start-up.
std::string default_library_folder();

// The Default view's request: the library folder above and every format the payload holds in its
// system folder.
InstallOptions default_install_options();
// For this user alone: each format whose hosts read the user's folders, in the user's own folder
// (HOME/Library/Audio/Plug-Ins/...); none without a home folder.
InstallOptions default_install_options(InstallScope scope);

}  // namespace harmoloom
