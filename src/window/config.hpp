// The installer's fixed configuration: identity, the window, the built-in page and permissions.
#pragma once

#include <string_view>

#include "shell/context.hpp"

namespace harmoloom {

// The page's built files, generated at build time from the page's build output.
shell::AssetTable ui_assets();

// The user agent the web view presents: the page takes its platform from it ("Mac").
inline constexpr const char* kMacUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";

shell::Context build_context();

}  // namespace harmoloom
