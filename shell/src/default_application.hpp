// Handing an address to the system's default application for it; each backend defines it.
#pragma once

#include <expected>
#include <string>

namespace shell {

// Opens `url` with the application the system picks for it; no shell ever sees the address.
// Fails with the reason, to follow "Failed to open URL: ".
std::expected<void, std::string> open_with_default_application(const std::string& url);

}  // namespace shell
