// What the Mac-side tests (tests/macos) use of the macOS SDK beyond macos_sdk_additions.h,
// declared from Apple's public documentation for their compile check. Included ahead of every
// Objective-C++ test source there; nothing here is compiled into the product.
#pragma once

#import <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

typedef const void* CFTypeRef;

// Foundation's NSObject.h: hands a Core Foundation object over to ARC.
static inline id _Nullable CFBridgingRelease(CFTypeRef _Nullable object) {
  return (__bridge_transfer id)object;
}

// The keys of NSAppleScript's error information ("Error Dictionary Keys").
extern NSString* const NSAppleScriptErrorMessage;
extern NSString* const NSAppleScriptErrorNumber;
extern NSString* const NSAppleScriptErrorAppName;
extern NSString* const NSAppleScriptErrorBriefMessage;
extern NSString* const NSAppleScriptErrorRange;

@interface NSAppleEventDescriptor (MacOSSDK)
@property(nullable, readonly, copy) NSString* stringValue;
@end

NS_ASSUME_NONNULL_END
