// Running AppleScript on the calling thread, and how its errors read.
#pragma once

#include <string>
#include <string_view>

#include "engine/result.hpp"
#include "platform/script_engine.hpp"

namespace harmoloom {

// Compiles and runs `source` on the calling thread.
Result<> execute_apple_script(std::string_view source);

// The engine's error information as it appears in a failure text: {"key": value, ...}.
std::string render_error_info(const platform::ScriptErrorInfo& info);

// What the script engine's error number says about the failure: the user cancelled the prompt,
// or was not allowed to act as an administrator; anything else is the command's own failure.
ErrorKind script_error_kind(const platform::ScriptErrorInfo& info);

// The failure a script error makes: "AppleScript execution error: {...}", of its kind.
Error script_error(const platform::ScriptErrorInfo& info);

}  // namespace harmoloom
