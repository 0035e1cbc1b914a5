// The one mapping between macOS extended-attribute names and the names this system stores them
// under (Linux keeps user attributes in the "user." namespace).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string native_xattr_name(std::string_view mac_name);
// The macOS name of a native attribute, or nothing for attributes outside the mapped namespace.
std::optional<std::string> mac_xattr_name(std::string_view native_name);

// Removes the attribute (its macOS name) from the item open at `fd`; an attribute that is not
// there is no failure. False with errno set otherwise.
bool remove_attribute(int fd, std::string_view mac_name);

}  // namespace platform
