// Running AppleScript: always on the main thread, whichever thread asks.
#pragma once

#include <string>
#include <string_view>

#include "platform/script_engine.hpp"
#include "result.hpp"
#include "shell/app.hpp"

namespace harmoloom {

// Hands `source` to the main thread, waits for the outcome and returns it.
Result<> run_apple_script_on_main_thread(const shell::AppHandle& app, std::string source);

// Compiles and runs `source` on the calling thread.
Result<> execute_apple_script(std::string_view source);

// The engine's error information as it appears in a failure text: {"key": value, ...}.
std::string render_error_info(const platform::ScriptErrorInfo& info);

}  // namespace harmoloom
