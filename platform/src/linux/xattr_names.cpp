// Linux: macOS attributes travel as user attributes.
#include "platform/xattr_names.hpp"

#include <sys/xattr.h>

#include <cerrno>

namespace platform {

namespace {
constexpr std::string_view kPrefix = "user.";
}

std::string native_xattr_name(std::string_view mac_name) {
  return std::string(kPrefix) + std::string(mac_name);
}

std::optional<std::string> mac_xattr_name(std::string_view native_name) {
  if (!native_name.starts_with(kPrefix) || native_name.size() == kPrefix.size())
    return std::nullopt;
  return std::string(native_name.substr(kPrefix.size()));
}

bool remove_attribute(int fd, std::string_view mac_name) {
  return ::fremovexattr(fd, native_xattr_name(mac_name).c_str()) == 0 || errno == ENODATA;
}

}  // namespace platform
