// The JavaScript the shell injects into every page at document start. Shared by the backends.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// Defines window.__shell.invoke(name, args): each call is a synchronous POST of its JSON text to
// `at_once_url` on the app-local scheme, answered with the reply's JSON text when the command
// answers at once, else {"pending": N}; then an asynchronous POST of {"await": N} to `call_url`
// gets the answer when the command gives it. Where the engine makes no synchronous request to
// the scheme, the call itself is posted to `call_url`. The same route on every backend.
std::string bridge_script(std::string_view call_url, std::string_view at_once_url);
// A primary-button press directly on an element marked data-shell-drag-region moves the window.
std::string drag_region_script();
// Hands qualifying link clicks to the system's default application through opener.open_url.
std::string opener_script();

}  // namespace shell
