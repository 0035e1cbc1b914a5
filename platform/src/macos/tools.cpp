// macOS: the system's own tools, at the paths every macOS release has them.
#include "platform/tools.hpp"

namespace platform {

const char* ditto_path() { return "/usr/bin/ditto"; }
const char* xattr_path() { return "/usr/bin/xattr"; }
const char* pkgutil_path() { return "/usr/sbin/pkgutil"; }
// The registrar keeps the list of Audio Units; ended, it is started again on demand and rescans.
const char* audio_unit_refresh_command() { return "/usr/bin/killall -9 AudioComponentRegistrar"; }
// A compiled tool on every release (shasum is a Perl script, some tens of milliseconds a start, and
// the check runs it once per file); it prints "SHA2-256(stdin)= HEX", older releases "(stdin)=
// HEX".
const char* sha256_command() { return "/usr/bin/openssl dgst -sha256"; }
const char* chown_path() { return "/usr/sbin/chown"; }
const char* root_temp_folder() { return "$(/usr/bin/getconf DARWIN_USER_TEMP_DIR)"; }
// Every user's own temporary folder, root's included, lies below it.
const char* root_temp_volume() { return "/private/var/folders"; }

}  // namespace platform
