// The session calls of the Security framework's <Security/AuthSession.h>, as Apple's header
// declares them, for the Apple-target compile check.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;
typedef uint32_t SecuritySessionId;
typedef uint32_t SessionAttributeBits;

enum {
  noSecuritySession = 0,
  callerSecuritySession = (SecuritySessionId)-1,
};

enum {
  sessionIsRoot = 0x0001,
  sessionHasGraphicAccess = 0x0010,
  sessionHasTTY = 0x0020,
  sessionIsRemote = 0x1000,
};

enum {
  errSessionSuccess = 0,
  errSessionInvalidId = -60500,
};

OSStatus SessionGetInfo(SecuritySessionId session, SecuritySessionId* sessionId,
                        SessionAttributeBits* attributes);

#ifdef __cplusplus
}
#endif
