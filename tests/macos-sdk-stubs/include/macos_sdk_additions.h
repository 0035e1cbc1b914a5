// What the macOS SDK has and GNUstep's Foundation/AppKit lack, declared from Apple's public
// documentation for the compile check of the Objective-C++ sources. Included ahead of every
// source; nothing here is compiled into the product.
#pragma once

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <os/availability.h>
#ifndef NS_RETURNS_INNER_POINTER
#define NS_RETURNS_INNER_POINTER __attribute__((objc_returns_inner_pointer))
#endif

NS_ASSUME_NONNULL_BEGIN

@class NSAppleEventDescriptor;

@interface NSAppleScript (MacOSSDK)
- (nullable instancetype)initWithSource:(NSString*)source;
- (NSAppleEventDescriptor*)executeAndReturnError:
    (NSDictionary<NSString*, id>* _Nullable* _Nullable)errorInfo;
@end

@interface NSDictionary <KeyType, ObjectType> (MacOSSDK)
- (void)getObjects:(ObjectType __unsafe_unretained _Nullable[_Nullable])objects
           andKeys:(KeyType __unsafe_unretained _Nullable[_Nullable])keys
             count:(NSUInteger)count;
@end

// Names of macOS 10.12 and later for constants GNUstep has under their older names.
static const NSAlertStyle NSAlertStyleWarning = NSWarningAlertStyle;
static const NSAlertStyle NSAlertStyleInformational = NSInformationalAlertStyle;
static const NSAlertStyle NSAlertStyleCritical = NSCriticalAlertStyle;
static const NSEventModifierFlags NSEventModifierFlagOption = NSAlternateKeyMask;
static const NSEventModifierFlags NSEventModifierFlagCommand = NSCommandKeyMask;
static const NSEventMask NSEventMaskLeftMouseDown = NSLeftMouseDownMask;
static const NSEventMask NSEventMaskLeftMouseUp = NSLeftMouseUpMask;
static const NSEventType NSEventTypeLeftMouseDown = NSLeftMouseDown;
static const NSEventType NSEventTypeLeftMouseUp = NSLeftMouseUp;
static const NSEventType NSEventTypeApplicationDefined = NSApplicationDefined;

@interface NSEvent (MacOSSDK)
+ (nullable id)addLocalMonitorForEventsMatchingMask:(NSEventMask)mask
                                           handler:(NSEvent* _Nullable (^)(NSEvent* event))block
    API_AVAILABLE(macos(10.6));
+ (void)removeMonitor:(id)eventMonitor API_AVAILABLE(macos(10.6));
@end

@interface NSWindow (MacOSSDK)
- (void)setStyleMask:(NSWindowStyleMask)styleMask;
- (void)performWindowDragWithEvent:(NSEvent*)event API_AVAILABLE(macos(10.11));
- (void)toggleFullScreen:(nullable id)sender API_AVAILABLE(macos(10.7));
@end

@interface NSApplication (MacOSSDK)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy
    API_AVAILABLE(macos(10.6));
- (void)activate API_AVAILABLE(macos(14.0));
@end

@interface NSURL (MacOSSDK)
@property(readonly) const char* fileSystemRepresentation NS_RETURNS_INNER_POINTER
    API_AVAILABLE(macos(10.9), ios(7.0));
@end

NS_ASSUME_NONNULL_END
