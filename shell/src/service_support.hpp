// Where a window starts, where it may go, and how the services read their optional arguments.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/context.hpp"

namespace shell {

// The address a window loads first: the development server, or its page on the app-local origin.
std::string entry_url(const Context& context, const WindowConfig& config);

// Navigation stays on the application's own pages; links out go through the opener.
bool may_navigate_to(const Context& context, std::string_view uri);

// An optional text argument: absent or null gives `fallback`; another kind sets `error`.
std::optional<std::string> text_arg(const Json& args, const char* key, std::string fallback,
                                    std::string& error);

// A window side in logical pixels, rounded: a number from 1 to 16384, else nothing.
std::optional<double> window_side_arg(const Json& args, const char* key);

// An optional flag argument: absent or null is false; another kind sets `error`.
std::optional<bool> flag_arg(const Json& args, const char* key, std::string& error);

}  // namespace shell
