// The system's script engine as the installer drives it: what our bridge makes of NSAppleScript's
// error information, checked against the engine's own dictionary and against the entries the
// Linux runner reports for the same scripts; and our string literals read back by the real
// AppleScript compiler.
#include "platform/script_engine.hpp"

#import <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "elevation/apple_script.hpp"
#include "elevation/runners.hpp"
#include "engine/privileged_copy.hpp"
#include "engine/unicode.hpp"

namespace {

using platform::ScriptErrorInfo;
using platform::ScriptRange;
using platform::ScriptValue;

NSString* ns(const std::string& text) { return [NSString stringWithUTF8String:text.c_str()]; }

std::string utf8(NSString* text) { return text.UTF8String ? text.UTF8String : ""; }

// What one value of the system's dictionary should become on our side.
ScriptValue expected_value(id value) {
  if ([value isKindOfClass:[NSString class]]) return utf8(static_cast<NSString*>(value));
  if ([value isKindOfClass:[NSNumber class]]) {
    return static_cast<long long>([static_cast<NSNumber*>(value) longLongValue]);
  }
  if ([value isKindOfClass:[NSValue class]] &&
      std::strcmp([static_cast<NSValue*>(value) objCType], @encode(NSRange)) == 0) {
    const NSRange range = [static_cast<NSValue*>(value) rangeValue];
    return ScriptRange{static_cast<long long>(range.location),
                       static_cast<long long>(range.length)};
  }
  return utf8([value description]);
}

// The error information of one run of `source`, read by the test with the engine's own
// accessors; nil when the script succeeded.
NSDictionary* system_error_info(const std::string& source) {
  @autoreleasepool {
    NSAppleScript* script = [[NSAppleScript alloc] initWithSource:ns(source)];
    if (!script) return nil;
    NSDictionary* error = nil;
    (void)[script executeAndReturnError:&error];
    return error;
  }
}

const ScriptValue* find(const ScriptErrorInfo& info, std::string_view key) {
  for (const auto& [k, v] : info) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string shown(const ScriptValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return '"' + *s + '"';
  if (auto* n = std::get_if<long long>(&v)) return std::to_string(*n);
  const auto& r = std::get<ScriptRange>(v);
  return "{" + std::to_string(r.location) + ", " + std::to_string(r.length) + "}";
}

}  // namespace

TEST(SystemScriptEngine, SuccessIsTheAbsenceOfErrorInformation) {
  for (const char* source : {R"(do shell script "echo hello")", "return 42",
                             R"(do shell script "printf 'no line end'")"}) {
    SCOPED_TRACE(source);
    const auto outcome = platform::run_apple_script(source);
    EXPECT_TRUE(outcome.initialized);
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_TRUE(harmoloom::execute_apple_script(source).has_value());
  }
  // Bytes that are not UTF-8 make no script object, as on Linux.
  EXPECT_EQ(harmoloom::execute_apple_script("do shell script \"\xC0\xAF\""),
            harmoloom::Result<>(harmoloom::Failure("Could not initialize NSAppleScript")));
}

// Every key and value of the system's dictionary arrives, converted, and nothing else.
TEST(SystemScriptEngine, ErrorInformationIsTheSystemsDictionaryEntryByEntry) {
  const char* sources[] = {
      R"(do shell script "echo bad >&2; exit 5")",
      R"(do shell script "exit 3")",
      R"(do shell script "abc)",
      R"(error "raised by the script" number 42)",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    NSDictionary* system = system_error_info(source);
    ASSERT_NE(system, nil);
    const auto outcome = platform::run_apple_script(source);
    ASSERT_TRUE(outcome.initialized);
    ASSERT_TRUE(outcome.error.has_value());
    const ScriptErrorInfo& ours = *outcome.error;
    EXPECT_EQ(ours.size(), static_cast<std::size_t>(system.count));
    for (NSString* key in system) {
      SCOPED_TRACE(utf8(key));
      const ScriptValue* got = find(ours, utf8(key));
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(shown(*got), shown(expected_value([system objectForKey:key])));
    }
  }
}

// The entries the Linux runner reports for a failing command are in the system's rendering too,
// word for word: the command's standard error as the message, its exit status as the number. The
// system may add entries (the host application, a range) and orders them its own way.
TEST(SystemScriptEngine, FailingCommandRendersTheEntriesTheLinuxRunnerReports) {
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> linux_entries;
    long long number;
  };
  const Case cases[] = {
      {"standard error and a status",
       R"(do shell script "echo bad >&2; exit 5")",
       {R"("NSAppleScriptErrorMessage": "bad")", R"("NSAppleScriptErrorBriefMessage": "bad")",
        R"("NSAppleScriptErrorNumber": 5)"},
       5},
      {"a status alone",
       R"(do shell script "exit 3")",
       {R"("NSAppleScriptErrorMessage": "The command exited with a non-zero status.")",
        R"("NSAppleScriptErrorBriefMessage": "The command exited with a non-zero status.")",
        R"("NSAppleScriptErrorNumber": 3)"},
       3},
      {"the copy command's failing executable test",
       R"(do shell script "test -s /nonexistent/Contents/MacOS/Harmoloom")",
       {R"("NSAppleScriptErrorNumber": 1)"},
       1},
  };
  const std::vector<std::string> documented_keys = {
      "NSAppleScriptErrorMessage", "NSAppleScriptErrorBriefMessage", "NSAppleScriptErrorNumber",
      "NSAppleScriptErrorAppName", "NSAppleScriptErrorRange"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = harmoloom::execute_apple_script(c.source);
    ASSERT_FALSE(result.has_value());
    const std::string& text = result.error();
    EXPECT_TRUE(text.starts_with("AppleScript execution error: {")) << text;
    EXPECT_TRUE(text.ends_with("}")) << text;
    for (const auto& entry : c.linux_entries)
      EXPECT_NE(text.find(entry), std::string::npos) << text;

    const auto outcome = platform::run_apple_script(c.source);
    ASSERT_TRUE(outcome.error.has_value());
    const ScriptValue* number = find(*outcome.error, "NSAppleScriptErrorNumber");
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(std::get<long long>(*number), c.number);
    for (const auto& [key, value] : *outcome.error) {
      EXPECT_NE(std::find(documented_keys.begin(), documented_keys.end(), key),
                documented_keys.end())
          << key;
    }
  }
}

TEST(SystemScriptEngine, CompileErrorCarriesItsNumberAndARangeInsideTheSource) {
  const std::string source = R"(do shell script "abc)";
  const auto outcome = platform::run_apple_script(source);
  ASSERT_TRUE(outcome.initialized);
  ASSERT_TRUE(outcome.error.has_value());
  const ScriptValue* number = find(*outcome.error, "NSAppleScriptErrorNumber");
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(std::get<long long>(*number), -2741);  // "Expected ... but found ..."
  const ScriptValue* message = find(*outcome.error, "NSAppleScriptErrorMessage");
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(std::get<std::string>(*message).starts_with("Expected ")) << shown(*message);
  const ScriptValue* range = find(*outcome.error, "NSAppleScriptErrorRange");
  ASSERT_NE(range, nullptr);
  const auto& r = std::get<ScriptRange>(*range);
  EXPECT_GE(r.location, 0);
  EXPECT_LE(r.location + r.length, static_cast<long long>(source.size()));
}

// What apple_script_string makes of any text, the AppleScript compiler reads back as that text:
// quotes, backslashes, line ends, tabs, shell syntax, letters outside ASCII. The installer's
// command passes through exactly this.
TEST(SystemScriptEngine, TheCompilerReadsAppleScriptStringBackAsTheText) {
  const std::vector<std::string> pieces = {
      "'", "\"",  "\\", "\n", "\r", "\t", "$(id)",        "`id`", "*",  "-",
      " ", "\\n", "%s", "''", "é",  "🎹", "\xE2\x80\xA8", ";",    "&&", "/Library/Plug's"};
  std::vector<std::string> texts = {"", "plain", "a\r\nb", "trailing backslash \\"};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> length(1, 8), pick(0, pieces.size() - 1);
  for (int i = 0; i < 200; ++i) {
    std::string text;
    for (std::size_t n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    texts.push_back(harmoloom::to_utf8_lossy(text));
  }
  for (const auto& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    @autoreleasepool {
      NSAppleScript* script = [[NSAppleScript alloc]
          initWithSource:ns("return " + harmoloom::apple_script_string(text))];
      ASSERT_NE(script, nil);
      NSDictionary* error = nil;
      NSAppleEventDescriptor* result = [script executeAndReturnError:&error];
      ASSERT_EQ(error, nil) << utf8([error description]);
      EXPECT_EQ(utf8(result.stringValue), text);
    }
  }
}
