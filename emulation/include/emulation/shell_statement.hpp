// Running one `do shell script` statement: /bin/sh -c COMMAND, directly or through sudo with
// our password dialog as its askpass helper.
#pragma once

#include <string>
#include <string_view>

#include "emulation/applescript_reader.hpp"
#include "platform/script_engine.hpp"

namespace emulation {

// The error numbers this runner reports besides a command's own exit status.
inline constexpr long long kUserCanceled = -128;
inline constexpr long long kCompileError = -2741;
// The authorization service's codes: refused (errAuthorizationDenied) and no way to ask
// (errAuthorizationInteractionNotAllowed).
inline constexpr long long kAuthorizationDenied = -60005;
inline constexpr long long kInteractionNotAllowed = -60007;
// Neither the shell nor sudo could be started.
inline constexpr long long kCommandNotStarted = -10000;

// The environment variable through which the askpass helper receives the prompt text.
inline constexpr const char* kAskpassPromptVariable = "HARMOLOOM_ASKPASS_PROMPT";
// The helper starts its diagnostic with this when it could not show the dialog at all.
inline constexpr std::string_view kAskpassUnavailable =
    "The administrator password dialog could not be shown";

struct Elevation {
  std::string sudo_path;
  std::string askpass_path;
};

// sudo with the askpass helper built beside the installer.
Elevation default_elevation();

platform::ScriptOutcome run_shell_statement(const ShellStatement& statement,
                                            const Elevation& elevation);

}  // namespace emulation
