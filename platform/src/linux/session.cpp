// Linux: the password dialog is an X or Wayland window, so a display must be named.
#include "platform/session.hpp"

#include <cstdlib>
#include <initializer_list>

namespace platform {

bool has_graphical_session() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace platform
