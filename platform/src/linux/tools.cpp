// Linux: the stand-in tools built beside the installer; their paths are fixed at build time.
#include "platform/tools.hpp"

namespace platform {

const char* ditto_path() { return HARMOLOOM_DITTO_PATH; }
const char* xattr_path() { return HARMOLOOM_XATTR_PATH; }
const char* pkgutil_path() { return HARMOLOOM_PKGUTIL_PATH; }
const char* audio_unit_refresh_command() { return ""; }
const char* sha256_command() { return "/usr/bin/sha256sum"; }
const char* chown_path() { return "/bin/chown"; }
const char* root_temp_folder() { return "/tmp"; }
const char* root_temp_volume() { return "/tmp"; }

}  // namespace platform
