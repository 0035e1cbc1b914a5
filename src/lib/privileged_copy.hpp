// Putting staged bundles into place with administrator rights: one shell command for all
// bundles, wrapped in one elevated AppleScript statement, so the password is asked once.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "payload.hpp"
#include "result.hpp"
#include "shell/app.hpp"

namespace harmoloom {

// `bytes` as one single-quoted POSIX shell word (invalid UTF-8 becomes U+FFFD).
std::string shell_quote(std::string_view bytes);

// A path as one shell word: as it is when every character is plain, quoted otherwise (a build
// folder with a blank in its name still works).
std::string shell_word(std::string_view path);

// `text` as one AppleScript string literal, quotes included.
std::string apple_script_string(std::string_view text);

// The joined shell command that copies every pair, in order.
std::string build_copy_command(std::span<const BundlePair> pairs);

// The elevated statement for a command and a product name.
std::string build_copy_script(std::string_view command, std::string_view product);

Result<> copy_with_administrator_rights(const shell::AppHandle& app,
                                        std::span<const BundlePair> pairs,
                                        std::string_view product);

}  // namespace harmoloom
