// The result of every engine step: a value, or one user-facing failure text.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace harmoloom {

template <class T = void>
using Result = std::expected<T, std::string>;

using Failure = std::unexpected<std::string>;

// A system error as the user reads it: its message, then " (os error N)".
std::string os_error_text(int errnum);
inline std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace harmoloom
