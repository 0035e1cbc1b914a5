// macOS: attribute names are native there, so the mapping is the identity.
#include "platform/xattr_names.hpp"

#include <sys/xattr.h>

#include <cerrno>

namespace platform {

std::string native_xattr_name(std::string_view mac_name) { return std::string(mac_name); }

std::optional<std::string> mac_xattr_name(std::string_view native_name) {
  if (native_name.empty()) return std::nullopt;
  return std::string(native_name);
}

bool remove_attribute(int fd, std::string_view mac_name) {
  return ::fremovexattr(fd, native_xattr_name(mac_name).c_str(), 0) == 0 || errno == ENOATTR;
}

}  // namespace platform
