// Where the system tools live that the installer runs: the unpacking/copying tool and the
// extended-attribute tool. On macOS the system's own; elsewhere our stand-ins.
#pragma once

namespace platform {

const char* ditto_path();
const char* xattr_path();

// The tool that reads and forgets the receipts Installer keeps of the packages it installed.
const char* pkgutil_path();

// The tool that changes an item's owner (macOS keeps it in /usr/sbin).
const char* chown_path();

// A shell command that reads bytes on its standard input and prints their SHA-256 in lower-case
// hex as the last (or the first) word of its one line: the system's own tool, run as root.
const char* sha256_command();

// The shell command that makes the system's Audio Unit registry scan again after an Audio Unit
// was added, changed or removed; empty where there is no such registry (the stand-ins).
const char* audio_unit_refresh_command();
// Where root keeps its own temporary files, as text for a root shell command inside double quotes
// (on a Mac root's own per-user folder, found as root): never the caller's TMPDIR.
const char* root_temp_folder();
// A folder on the volume root's temporary folder lies on, for the unprivileged side's check of
// free space before the prompt: the copy of the installer goes there.
const char* root_temp_volume();

}  // namespace platform
