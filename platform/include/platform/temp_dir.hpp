// The per-user temporary folder that the system reports, where it has one.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// macOS: confstr(_CS_DARWIN_USER_TEMP_DIR). Systems without such a folder report none.
std::optional<std::filesystem::path> user_temp_dir();

}  // namespace platform
