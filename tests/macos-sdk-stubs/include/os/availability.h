// The SDK's availability macros (<os/availability.h>), for the Apple-target compile check: each
// platform named gives the clang attribute Apple's headers give, so that on an Apple target a use
// of an API newer than the deployment target outside `@available` is diagnosed, as under Xcode.
// Up to four platforms per use, as the declarations here need.
#pragma once

#define __HL_AVAILABLE_macos(v) __attribute__((availability(macos, introduced = v)))
#define __HL_AVAILABLE_ios(v) __attribute__((availability(ios, introduced = v)))
#define __HL_AVAILABLE_watchos(v) __attribute__((availability(watchos, introduced = v)))
#define __HL_AVAILABLE_tvos(v) __attribute__((availability(tvos, introduced = v)))
#define __HL_AVAILABLE_macCatalyst(v) __attribute__((availability(macCatalyst, introduced = v)))
#define __HL_AVAILABLE_1(a) __HL_AVAILABLE_##a
#define __HL_AVAILABLE_2(a, b) __HL_AVAILABLE_1(a) __HL_AVAILABLE_1(b)
#define __HL_AVAILABLE_3(a, b, c) __HL_AVAILABLE_2(a, b) __HL_AVAILABLE_1(c)
#define __HL_AVAILABLE_4(a, b, c, d) __HL_AVAILABLE_3(a, b, c) __HL_AVAILABLE_1(d)
#define __HL_AVAILABLE_PICK(_1, _2, _3, _4, name, ...) name
#define API_AVAILABLE(...)                                                                     \
  __HL_AVAILABLE_PICK(__VA_ARGS__, __HL_AVAILABLE_4, __HL_AVAILABLE_3, __HL_AVAILABLE_2,       \
                      __HL_AVAILABLE_1, unused)(__VA_ARGS__)
#define API_UNAVAILABLE(...)
