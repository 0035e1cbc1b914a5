// The system's AppleScript engine as one call: compile and run a source text on the calling
// thread. macOS: NSAppleScript. Linux: our statement runner for `do shell script`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

struct ScriptRange {
  long long location = 0;
  long long length = 0;
};

// One value of the engine's error information: a text, a number or a range into the source.
using ScriptValue = std::variant<std::string, long long, ScriptRange>;

// The error information as the engine hands it out: keys in its own order
// ("NSAppleScriptErrorMessage", "NSAppleScriptErrorNumber", ...).
using ScriptErrorInfo = std::vector<std::pair<std::string, ScriptValue>>;

struct ScriptOutcome {
  // False when no script object could be made from the source at all.
  bool initialized = true;
  // Set when the script ended with an error.
  std::optional<ScriptErrorInfo> error;
};

ScriptOutcome run_apple_script(std::string_view source);

}  // namespace platform
