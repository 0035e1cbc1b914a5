// macOS: attribute names are native there, so the mapping is the identity.
#include "platform/xattr_names.hpp"

namespace platform {

std::string native_xattr_name(std::string_view mac_name) { return std::string(mac_name); }

std::optional<std::string> mac_xattr_name(std::string_view native_name) {
  if (native_name.empty()) return std::nullopt;
  return std::string(native_name);
}

}  // namespace platform
