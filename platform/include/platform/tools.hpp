// Where the system tools live that the installer runs: the unpacking/copying tool and the
// extended-attribute tool. On macOS the system's own; elsewhere our stand-ins.
#pragma once

namespace platform {

const char* ditto_path();
const char* xattr_path();

}  // namespace platform
