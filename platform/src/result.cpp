#include "platform/result.hpp"

#include <errno.h>
#include <string.h>

namespace platform {

namespace {

// The GNU strerror_r returns the message, which may or may not live in the buffer; the POSIX one
// (macOS) fills the buffer and returns a status.
[[maybe_unused]] const char* message_of(const char* returned, const char*) { return returned; }
[[maybe_unused]] const char* message_of(int, const char* buffer) { return buffer; }

}  // namespace

std::string os_error_text(int errnum) {
  char buf[256] = {};
  const char* message = message_of(strerror_r(errnum, buf, sizeof buf), buf);
  return std::string(message) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace platform

namespace platform {

ErrorKind os_error_kind(int errnum) {
  switch (errnum) {
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::no_space;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::no_rights;
    default:
      return ErrorKind::failed;
  }
}

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::cancelled:
      return "cancelled";
    case ErrorKind::no_rights:
      return "noRights";
    case ErrorKind::no_space:
      return "noSpace";
    case ErrorKind::bad_input:
      return "badInput";
    case ErrorKind::damaged_payload:
      return "damagedPayload";
    case ErrorKind::copy_failed:
      return "copyFailed";
    case ErrorKind::record_damaged:
      return "recordDamaged";
    case ErrorKind::busy:
      return "busy";
    case ErrorKind::newer_installed:
      return "newerInstalled";
    case ErrorKind::hosts_running:
      return "hostsRunning";
    case ErrorKind::failed:
      break;
  }
  return "failed";
}

}  // namespace platform
