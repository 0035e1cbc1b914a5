// The per-user link file that records the sound-library folder for the plug-in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/records.hpp"
#include "engine/result.hpp"

namespace harmoloom {

// $HOME/Library/Application Support/{company}/{product}/LinkOSX
Result<std::filesystem::path> link_file_path(const InstallerInfo& info);

// Records `library_path` as the file's whole content.
Result<> write_link_file(const InstallerInfo& info, std::string_view library_path);

// The recorded folder, trimmed; nothing when there is no file or nothing but white space.
Result<std::optional<std::string>> read_link_file(const InstallerInfo& info);

// The body of `get_default_library_path`.
Result<std::optional<std::string>> get_default_library_path();

}  // namespace harmoloom
