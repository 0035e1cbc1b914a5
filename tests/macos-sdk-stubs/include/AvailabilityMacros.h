// The SDK's <AvailabilityMacros.h> as far as the libraries built for the Mac read it: the
// deployment target and the release numbers to compare it with.
#pragma once

#define MAC_OS_X_VERSION_10_15 101500
#define MAC_OS_VERSION_11_0 110000
#define MAC_OS_VERSION_12_0 120000
#define MAC_OS_VERSION_13_0 130000
#define MAC_OS_VERSION_14_0 140000
#ifdef __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__
#define MAC_OS_X_VERSION_MIN_REQUIRED __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__
#endif
#define MAC_OS_X_VERSION_MAX_ALLOWED MAC_OS_VERSION_14_0
