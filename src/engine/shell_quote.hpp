// Quoting for the short root command's text: what a POSIX shell reads back as the same bytes.
#pragma once

#include <string>
#include <string_view>

namespace harmoloom {

// `bytes` as one single-quoted POSIX shell word (invalid UTF-8 becomes U+FFFD).
std::string shell_quote(std::string_view bytes);

// A path as one shell word: as it is when every character is plain, quoted otherwise (a build
// folder with a blank in its name still works).
std::string shell_word(std::string_view path);

}  // namespace harmoloom
