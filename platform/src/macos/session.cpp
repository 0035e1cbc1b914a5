// macOS: the password prompt of an elevated script is drawn by the system in the console user's
// window server; a process may ask for it only from a security session that can reach it.
#include "platform/session.hpp"

#include <Security/AuthSession.h>

namespace platform {

bool has_graphical_session() {
  SecuritySessionId id = 0;
  SessionAttributeBits attributes = 0;
  if (SessionGetInfo(callerSecuritySession, &id, &attributes) != errSessionSuccess) return false;
  return (attributes & sessionHasGraphicAccess) != 0;
}

}  // namespace platform
