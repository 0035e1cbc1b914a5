// The JavaScript the shell injects into every page at document start, besides the bridge's own.
// Shared by the backends.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// A primary-button press directly on an element marked data-shell-drag-region moves the window.
std::string drag_region_script();
// Hands qualifying link clicks to the system's default application through opener.open_url.
std::string opener_script();

}  // namespace shell
