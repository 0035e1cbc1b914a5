// macOS: the per-user temporary folder under /var/folders that the system keeps for each user.
#include "platform/temp_dir.hpp"

#include <unistd.h>

#include <string>

namespace platform {

std::optional<std::filesystem::path> user_temp_dir() {
  const std::size_t size = confstr(_CS_DARWIN_USER_TEMP_DIR, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::string buffer(size, '\0');
  if (confstr(_CS_DARWIN_USER_TEMP_DIR, buffer.data(), buffer.size()) == 0) return std::nullopt;
  buffer.resize(buffer.find('\0'));
  if (buffer.empty()) return std::nullopt;
  return std::filesystem::path(buffer);
}

}  // namespace platform
