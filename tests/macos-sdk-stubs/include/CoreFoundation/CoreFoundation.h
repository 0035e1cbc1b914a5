// The part of Core Foundation the installer uses (CFBase.h, CFRunLoop.h, CFData.h, CFString.h,
// CFDictionary.h, CFPropertyList.h), declared as Apple's headers declare it, for the compile
// checks on other systems.
#pragma once

#include <os/availability.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares opaque Core Foundation handles and C functions for reading property lists and strings
// and for running blocks on the main run loop. By the framework's naming rule, results of Create
// calls belong to the caller and need CFRelease, while those of Get calls are borrowed.
typedef unsigned char Boolean;
typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFTypeID;
typedef uint32_t CFStringEncoding;
typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef struct __CFError* CFErrorRef;
typedef CFTypeRef CFPropertyListRef;
typedef CFStringRef CFRunLoopMode;
typedef struct __CFRunLoop* CFRunLoopRef;

typedef CFIndex CFPropertyListFormat;
enum { kCFPropertyListImmutable = 0, kCFPropertyListMutableContainers = 1 };
enum { kCFStringEncodingUTF8 = 0x08000100 };

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFAllocatorRef kCFAllocatorNull;

CFTypeID CFGetTypeID(CFTypeRef cf);
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);

// The data keeps pointing at bytes, so the buffer must outlive it; kCFAllocatorNull as the
// deallocator leaves freeing to the caller.
CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef allocator, const uint8_t* bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator);
CFTypeID CFDictionaryGetTypeID(void);
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);
// Returns NULL for unreadable data. The root may be of any property list type, so compare
// CFGetTypeID before casting to a dictionary.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error)
    API_AVAILABLE(macos(10.6), ios(4.0), watchos(2.0), tvos(9.0));

CFTypeID CFStringGetTypeID(void);
CFIndex CFStringGetLength(CFStringRef theString);
// Leaves out the terminating NUL, so a buffer for CFStringGetCString needs one byte more.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
#define CFSTR(cStr) ((CFStringRef)__builtin___CFStringMakeConstantString("" cStr ""))

extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFRunLoopMode kCFRunLoopCommonModes;

CFRunLoopRef CFRunLoopGetMain(void);
void CFRunLoopWakeUp(CFRunLoopRef rl);
#if __BLOCKS__
// Only queues the block: a sleeping loop needs CFRunLoopWakeUp to run it promptly.
void CFRunLoopPerformBlock(CFRunLoopRef rl, CFTypeRef mode, void (^block)(void))
    API_AVAILABLE(macos(10.6), ios(4.0), watchos(2.0), tvos(9.0));
#endif

#ifdef __cplusplus
}
#endif
