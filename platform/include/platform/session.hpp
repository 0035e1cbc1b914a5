// Whether the system can ask this process's user for an administrator's password: only inside a
// desktop session, never over a remote shell or from a background service.
#pragma once

namespace platform {

// macOS: the process's security session has access to the console's window server (a user logged
// in at the Mac and running Terminal); SSH sessions and daemons have none. Linux: DISPLAY or
// WAYLAND_DISPLAY names a display.
bool has_graphical_session();

}  // namespace platform
