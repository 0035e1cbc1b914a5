// Serving the built-in files: finding the file for a requested path, its content type, and its
// bytes. Shared by every platform backend's app-local scheme.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "shell/context.hpp"

namespace shell {

// The scheme and host under which the built-in files are served: the page's origin is
// "app://localhost" and the entry page is "app://localhost/index.html".
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Decodes %XX escapes; a malformed escape is kept as it stands.
std::string decode_percent(std::string_view text);

// The file served for a request path (the URL's path, without query or fragment): drop one
// trailing slash, decode escapes, empty means "index.html", drop the leading slash; then try the
// path, path + ".html", path + "/index.html", and finally "index.html". Only ever returns an entry
// of the table (nullptr when the table holds no "index.html" either).
const Asset* find_asset(const AssetTable& table, std::string_view request_path);

// The MIME type for a file's name, by its extension.
std::string_view content_type_for(std::string_view path);

// The file's bytes, decompressed.
platform::Result<std::vector<std::uint8_t>> decompress_asset(const Asset& asset);

}  // namespace shell
