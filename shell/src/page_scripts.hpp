// The JavaScript the shell injects into every page at document start. Shared by the backends.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// Defines window.__shell.invoke(name, args) over the "shell" message handler. With a non-empty
// `call_url`, a call first goes to that address as a synchronous POST on the page's own origin:
// the answer is either the reply itself or {"pending": id}, which the page then awaits over the
// message handler as {"await": id}. A command that answers at once then costs no trip through the
// page's event loop, where a reply can wait behind a whole frame of rendering.
std::string bridge_script(std::string_view call_url = {});
// A primary-button press directly on an element marked data-shell-drag-region moves the window.
std::string drag_region_script();
// Hands qualifying link clicks to the system's default application through opener.open_url.
std::string opener_script();

}  // namespace shell
