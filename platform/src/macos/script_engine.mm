// macOS: the system's script engine, NSAppleScript, compiled and run on the calling thread.
#include "platform/script_engine.hpp"

#import <Foundation/Foundation.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform {
namespace {

std::string utf8(NSString* text) {
  const char* bytes = text.UTF8String;
  return bytes ? std::string(bytes) : std::string();
}

// The engine's values are texts, numbers and ranges; anything else keeps its description so the
// failure text still says what was there.
ScriptValue script_value(id value) {
  if ([value isKindOfClass:[NSString class]]) return utf8(static_cast<NSString*>(value));
  if ([value isKindOfClass:[NSNumber class]])
    return static_cast<long long>([static_cast<NSNumber*>(value) longLongValue]);
  if ([value isKindOfClass:[NSValue class]]) {
    NSValue* boxed = static_cast<NSValue*>(value);
    if (std::strcmp(boxed.objCType, @encode(NSRange)) == 0) {
      const NSRange range = boxed.rangeValue;
      return ScriptRange{static_cast<long long>(range.location),
                         static_cast<long long>(range.length)};
    }
  }
  return utf8([value description]);
}

ScriptErrorInfo error_info(NSDictionary* dictionary) {
  const NSUInteger count = dictionary.count;
  // The dictionary keeps its keys and objects alive for as long as these are read.
  std::vector<__unsafe_unretained id> keys(count);
  std::vector<__unsafe_unretained id> objects(count);
  // One pass hands out keys and objects in the same order, the order the failure text shows.
  [dictionary getObjects:objects.data() andKeys:keys.data() count:count];
  ScriptErrorInfo info;
  info.reserve(count);
  for (NSUInteger i = 0; i < count; ++i) {
    id key = keys[i];
    std::string name = [key isKindOfClass:[NSString class]] ? utf8(static_cast<NSString*>(key))
                                                            : utf8([key description]);
    info.emplace_back(std::move(name), script_value(objects[i]));
  }
  return info;
}

}  // namespace

ScriptOutcome run_apple_script(std::string_view source) {
  @autoreleasepool {
    NSString* text = [[NSString alloc] initWithBytes:source.data()
                                              length:source.size()
                                            encoding:NSUTF8StringEncoding];
    // A source that is not text cannot become a script object at all.
    if (!text) return ScriptOutcome{false, std::nullopt};
    NSAppleScript* script = [[NSAppleScript alloc] initWithSource:text];
    if (!script) return ScriptOutcome{false, std::nullopt};

    NSDictionary* error = nil;
    // The result descriptor is dropped unread: success is the absence of error information.
    (void)[script executeAndReturnError:&error];
    if (!error) return ScriptOutcome{};
    return ScriptOutcome{true, error_info(error)};
  }
}

}  // namespace platform
