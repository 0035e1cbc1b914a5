// The UTF-8 rules the statement runner needs: checking a source, mending a command's output and
// measuring positions the way the system's script engine does (UTF-16 code units).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

bool is_valid(std::string_view bytes);

// `bytes` with each maximal invalid subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// UTF-16 code units in the valid UTF-8 text `bytes`.
long long utf16_length(std::string_view bytes);

// Length in bytes of the sequence starting at `bytes[at]` (1 for an invalid byte).
std::size_t sequence_length(std::string_view bytes, std::size_t at);

}  // namespace platform::utf8
