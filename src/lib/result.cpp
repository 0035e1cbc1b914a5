#include "result.hpp"

#include <cstring>

namespace harmoloom {

std::string os_error_text(int errnum) {
  char buf[256];
  // The GNU strerror_r returns the message, which may or may not live in `buf`.
  const char* message = strerror_r(errnum, buf, sizeof buf);
  return std::string(message) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace harmoloom
