// Linux: extended attributes through the l*xattr calls, names mapped into the "user." namespace.
#include "emulation/xattrs.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <span>

#include "platform/xattr_names.hpp"

namespace emulation {

platform::OsResult<std::vector<appledouble::Attribute>> read_xattrs(const std::string& path) {
  std::vector<char> names;
  // The list can grow between the size query and the read; retry until it fits.
  for (;;) {
    ssize_t size = llistxattr(path.c_str(), nullptr, 0);
    if (size < 0) return platform::os_failure(errno);
    names.resize(static_cast<std::size_t>(size) + 1);
    size = llistxattr(path.c_str(), names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<std::size_t>(size));
      break;
    }
    if (errno != ERANGE) return platform::os_failure(errno);
  }
  std::vector<appledouble::Attribute> attributes;
  for (std::size_t at = 0; at < names.size();) {
    std::string native(names.data() + at);
    at += native.size() + 1;
    auto mac = platform::mac_xattr_name(native);
    if (!mac) continue;
    std::vector<std::uint8_t> value;
    for (;;) {
      ssize_t size = lgetxattr(path.c_str(), native.c_str(), nullptr, 0);
      if (size < 0) {
        if (errno == ENODATA) break;  // removed meanwhile
        return platform::os_failure(errno);
      }
      value.resize(static_cast<std::size_t>(size));
      size = lgetxattr(path.c_str(), native.c_str(), value.data(), value.size());
      if (size >= 0) {
        value.resize(static_cast<std::size_t>(size));
        attributes.push_back({std::move(*mac), std::move(value)});
        break;
      }
      if (errno != ERANGE) return platform::os_failure(errno);
    }
  }
  return attributes;
}

platform::OsResult<> write_xattr(const std::string& path, std::string_view mac_name,
                                 std::span<const std::uint8_t> value) {
  const std::string native = platform::native_xattr_name(mac_name);
  if (lsetxattr(path.c_str(), native.c_str(), value.data(), value.size(), 0) != 0) {
    return platform::os_failure(errno);
  }
  return {};
}

platform::OsResult<> remove_xattr(const std::string& path, std::string_view mac_name) {
  const std::string native = platform::native_xattr_name(mac_name);
  if (lremovexattr(path.c_str(), native.c_str()) != 0) return platform::os_failure(errno);
  return {};
}

}  // namespace emulation
