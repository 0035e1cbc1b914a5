// Extended attributes of one path under their macOS names, through the one name mapping. A final
// symbolic link is never followed: the calls act on the link itself.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appledouble.hpp"

namespace platform {

// The attributes that have a macOS name (others, such as security labels, are left out). The
// error is an errno value.
std::expected<std::vector<appledouble::Attribute>, int> read_xattrs(const std::string& path);

// Each returns 0 or an errno value.
int write_xattr(const std::string& path, std::string_view mac_name, std::span<const std::uint8_t> value);
int remove_xattr(const std::string& path, std::string_view mac_name);

}  // namespace platform
