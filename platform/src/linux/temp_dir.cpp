// Linux keeps no per-user temporary folder of the system's own.
#include "platform/temp_dir.hpp"

namespace platform {

std::optional<std::filesystem::path> user_temp_dir() { return std::nullopt; }

}  // namespace platform
