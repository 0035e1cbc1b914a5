// The UTF-8 rules used on raw bytes throughout: checking text, mending it (each maximal invalid
// subpart becomes U+FFFD), trimming white space and measuring it in UTF-16 code units, as the
// system's script engine counts positions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

bool is_valid_utf8(std::string_view bytes);

// `bytes` with each maximal invalid subpart replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// `text` (valid UTF-8) without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);

// UTF-16 code units in the valid UTF-8 text `bytes`.
long long utf16_length(std::string_view bytes);

// Length in bytes of the sequence starting at `bytes[at]` (1 for an invalid byte).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

}  // namespace platform
