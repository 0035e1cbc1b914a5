// How every layer reports a failure: a value, or a failure that is the user-facing text plus its
// kind, so that a caller (an exit status, a management tool, the page) can tell a cancelled prompt
// from a full disk without reading the words. Where the caller decides what a system error means,
// a value or the error's number.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// What went wrong, as far as a caller acts on it. The text says the rest.
enum class ErrorKind {
  failed,           // nothing more specific is known
  cancelled,        // the user said no (the password prompt's Cancel)
  no_rights,        // the system refused: permissions, a read-only volume, no administrator
  no_space,         // a disk or a quota is full
  bad_input,        // a request, an option, a path or a file the caller gave is not usable
  damaged_payload,  // the embedded plug-in cannot be read or unpacked
  copy_failed,      // the copy into the plug-in folders did not complete (the old version is kept)
  record_damaged,   // the install record cannot be trusted
  busy,             // another run holds what this one needs
  newer_installed,  // a newer version is installed and no downgrade was allowed
  hosts_running,    // a plug-in host runs and the caller asked not to go on
};

// The failure text is the error itself (a string, so callers that only word it need nothing
// new); the kind rides along. A bare text is a failure of kind `failed`.
struct Error : std::string {
  ErrorKind kind = ErrorKind::failed;

  Error() = default;
  Error(std::string text) : std::string(std::move(text)) {}
  Error(const char* text) : std::string(text) {}
  Error(ErrorKind k, std::string text) : std::string(std::move(text)), kind(k) {}

  const std::string& text() const { return *this; }
};

template <class T = void>
using Result = std::expected<T, Error>;

using Failure = std::unexpected<Error>;

// The same failure with context before its text; the kind stays.
inline Error prefixed(std::string_view prefix, const Error& error) {
  return Error(error.kind, std::string(prefix) + error.text());
}

// The kind a system error number stands for.
ErrorKind os_error_kind(int errnum);

// The kind's name where it leaves the process (JSON of the no-window mode): lower camel case.
std::string_view error_kind_name(ErrorKind kind);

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

// A system error as a failure: the text after the context, and the kind its number stands for.
inline Error os_error(std::string_view context, int errnum) {
  return Error(os_error_kind(errnum), std::string(context) + os_error_text(errnum));
}
inline Error os_error(std::string_view context, const std::error_code& ec) {
  return os_error(context, ec.value());
}

}  // namespace platform
