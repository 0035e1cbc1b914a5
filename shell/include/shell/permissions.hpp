// The per-window permission check of every command a page calls: the services' and the
// application's own.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace shell {

// Matches `text` against a glob where '*' stands for any run of characters (none included).
bool glob_match(std::string_view pattern, std::string_view text);

// Whether the page in `window` may call `full_name` (a service's "service.command", or one of the
// application's own commands by its bare name) with `args`. The opener's URL operation also needs
// its "url" argument to match one of the window's URL patterns. A window without an entry may call
// nothing.
bool call_allowed(std::span<const Permissions> permissions, std::string_view window,
                  std::string_view full_name, const nlohmann::json& args);

// Whether any window's list names `full_name`.
bool listed_for_some_window(std::span<const Permissions> permissions, std::string_view full_name);

// The text a refused call is rejected with.
std::string refusal_text(std::string_view full_name);

}  // namespace shell
