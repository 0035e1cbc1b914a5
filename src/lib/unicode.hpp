// The few Unicode rules the installer needs on raw bytes.
#pragma once

#include <string>
#include <string_view>

namespace harmoloom {

bool is_valid_utf8(std::string_view bytes);

// `bytes` with each invalid UTF-8 sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// `text` (valid UTF-8) without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace harmoloom
