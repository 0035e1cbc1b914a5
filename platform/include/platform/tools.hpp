// Where the system tools live that the installer runs: the unpacking/copying tool and the
// extended-attribute tool. On macOS the system's own; elsewhere our stand-ins.
#pragma once

namespace platform {

const char* ditto_path();
const char* xattr_path();

// The shell command that makes the system's Audio Unit registry scan again after an Audio Unit
// was added, changed or removed; empty where there is no such registry (the stand-ins).
const char* audio_unit_refresh_command();

}  // namespace platform
