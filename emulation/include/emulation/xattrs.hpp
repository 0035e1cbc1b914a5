// Extended attributes of one path under their macOS names, through the one name mapping. A final
// symbolic link is never followed: the calls act on the link itself. Failures carry the error
// number, which the tools tell apart (an absent attribute, a link that cannot hold one).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulation/appledouble.hpp"
#include "platform/result.hpp"

namespace emulation {

// The attributes that have a macOS name (others, such as security labels, are left out).
platform::OsResult<std::vector<appledouble::Attribute>> read_xattrs(const std::string& path);

platform::OsResult<> write_xattr(const std::string& path, std::string_view mac_name,
                                 std::span<const std::uint8_t> value);
platform::OsResult<> remove_xattr(const std::string& path, std::string_view mac_name);

}  // namespace emulation
