// macOS: the system's own tools, at the paths every macOS release has them.
#include "platform/tools.hpp"

namespace platform {

const char* ditto_path() { return "/usr/bin/ditto"; }
const char* xattr_path() { return "/usr/bin/xattr"; }
// The registrar keeps the list of Audio Units; ended, it is started again on demand and rescans.
const char* audio_unit_refresh_command() { return "/usr/bin/killall -9 AudioComponentRegistrar"; }

}  // namespace platform
