// macOS: the system's own tools, at the paths every macOS release has them.
#include "platform/tools.hpp"

namespace platform {

const char* ditto_path() { return "/usr/bin/ditto"; }
const char* xattr_path() { return "/usr/bin/xattr"; }

}  // namespace platform
