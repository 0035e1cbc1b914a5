// Linux: the stand-in tools built beside the installer; their paths are fixed at build time.
#include "platform/tools.hpp"

namespace platform {

const char* ditto_path() { return HARMOLOOM_DITTO_PATH; }
const char* xattr_path() { return HARMOLOOM_XATTR_PATH; }
const char* pkgutil_path() { return HARMOLOOM_PKGUTIL_PATH; }
const char* audio_unit_refresh_command() { return ""; }
// As on a Mac: OpenSSL hashes with the processor's SHA instructions, coreutils' sha256sum without
// them (three times as long over the installer's copy, all of it while the window waits).
const char* sha256_command() { return "/usr/bin/openssl dgst -sha256"; }
const char* chown_path() { return "/bin/chown"; }
const char* root_temp_folder() { return "/tmp"; }
const char* root_temp_volume() { return "/tmp"; }

}  // namespace platform
