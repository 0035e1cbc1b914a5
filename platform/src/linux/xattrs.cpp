// Linux: extended attributes through the l*xattr calls, names mapped into the "user." namespace.
#include "platform/xattrs.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <span>

#include "platform/xattr_names.hpp"

namespace platform {

std::expected<std::vector<appledouble::Attribute>, int> read_xattrs(const std::string& path) {
  std::vector<char> names;
  // The list can grow between the size query and the read; retry until it fits.
  for (;;) {
    ssize_t size = llistxattr(path.c_str(), nullptr, 0);
    if (size < 0) return std::unexpected(errno);
    names.resize(static_cast<std::size_t>(size) + 1);
    size = llistxattr(path.c_str(), names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<std::size_t>(size));
      break;
    }
    if (errno != ERANGE) return std::unexpected(errno);
  }
  std::vector<appledouble::Attribute> attributes;
  for (std::size_t at = 0; at < names.size();) {
    std::string native(names.data() + at);
    at += native.size() + 1;
    auto mac = mac_xattr_name(native);
    if (!mac) continue;
    std::vector<std::uint8_t> value;
    for (;;) {
      ssize_t size = lgetxattr(path.c_str(), native.c_str(), nullptr, 0);
      if (size < 0) {
        if (errno == ENODATA) break;  // removed meanwhile
        return std::unexpected(errno);
      }
      value.resize(static_cast<std::size_t>(size));
      size = lgetxattr(path.c_str(), native.c_str(), value.data(), value.size());
      if (size >= 0) {
        value.resize(static_cast<std::size_t>(size));
        attributes.push_back({std::move(*mac), std::move(value)});
        break;
      }
      if (errno != ERANGE) return std::unexpected(errno);
    }
  }
  return attributes;
}

int write_xattr(const std::string& path, std::string_view mac_name, std::span<const std::uint8_t> value) {
  const std::string native = native_xattr_name(mac_name);
  return lsetxattr(path.c_str(), native.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
}

int remove_xattr(const std::string& path, std::string_view mac_name) {
  const std::string native = native_xattr_name(mac_name);
  return lremovexattr(path.c_str(), native.c_str()) == 0 ? 0 : errno;
}

}  // namespace platform
