#include "platform/result.hpp"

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
