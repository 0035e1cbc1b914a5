// How every layer reports a failure: a value or the user-facing failure text, or, where the caller
// decides what a system error means, a value or the error's number.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace platform {

template <class T = void>
using Result = std::expected<T, std::string>;

using Failure = std::unexpected<std::string>;

// A system error number (errno), for callers that tell errors apart before they word them.
struct OsError {
  int code = 0;
};

template <class T = void>
using OsResult = std::expected<T, OsError>;

inline std::unexpected<OsError> os_failure(int code) { return std::unexpected(OsError{code}); }

// The error number of an outcome; 0 when it succeeded.
template <class T>
int error_number(const OsResult<T>& outcome) {
  return outcome ? 0 : outcome.error().code;
}

// A system error as the user reads it: its message, then " (os error N)".
std::string os_error_text(int errnum);
inline std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }
inline std::string os_error_text(OsError error) { return os_error_text(error.code); }

}  // namespace platform
