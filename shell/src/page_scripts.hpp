// The JavaScript the shell injects into every page at document start. Shared by the backends.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// Defines window.__shell.invoke(name, args): each call is an asynchronous POST of its JSON text
// to `call_url` on the app-local scheme, answered with the reply's JSON text when the command
// answers. The same route on every backend.
std::string bridge_script(std::string_view call_url);
// A primary-button press directly on an element marked data-shell-drag-region moves the window.
std::string drag_region_script();
// Hands qualifying link clicks to the system's default application through opener.open_url.
std::string opener_script();

}  // namespace shell
