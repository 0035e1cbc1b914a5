// The elevated statement, its run on the calling thread, and the direct shell run for root.
#include "elevation/runners.hpp"

#include <utility>

#include "elevation/apple_script.hpp"
#include "engine/unicode.hpp"
#include "platform/child_process.hpp"

namespace harmoloom {

namespace {

// The statement runner's numbers for what is not a command's own exit status.
constexpr long long kCommandNotStarted = -10000;
constexpr std::string_view kNonZeroStatus = "The command exited with a non-zero status.";

Result<> script_failure(std::string message, long long number) {
  platform::ScriptErrorInfo info;
  info.emplace_back("NSAppleScriptErrorMessage", message);
  info.emplace_back("NSAppleScriptErrorBriefMessage", std::move(message));
  info.emplace_back("NSAppleScriptErrorNumber", number);
  return Failure(script_error(info));
}

Result<> not_started(int err) {
  return script_failure("The command could not be started: " + os_error_text(err),
                        kCommandNotStarted);
}

// `/bin/sh -c command` as `do shell script` runs it: empty input, output dropped, errors kept.
Result<> run_shell_directly(const std::string& command) {
  // Nothing else this process holds open goes along into the administrator's shell.
  auto ran = platform::run_child({.argv = {"/bin/sh", "-c", command},
                                  .environment = std::nullopt,
                                  .wait_for_output = false,
                                  .close_other_descriptors = true});
  if (!ran) return not_started(ran.error().code);
  if (ran->status == 0) return {};
  std::string_view message = ran->standard_error;
  if (message.ends_with('\n')) message.remove_suffix(1);
  return script_failure(message.empty() ? std::string(kNonZeroStatus) : to_utf8_lossy(message),
                        ran->status);
}

}  // namespace

std::string apple_script_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string build_elevated_script(std::string_view command, std::string_view prompt) {
  return "do shell script " + apple_script_string(command) +
         " with administrator privileges with prompt " + apple_script_string(prompt);
}

Elevate elevate_on_this_thread(std::string product) {
  return [product = std::move(product)](const std::string& command, ElevationPurpose purpose) {
    return execute_apple_script(build_elevated_script(command, elevation_prompt(product, purpose)));
  };
}

Elevate elevate_as_root() {
  return [](const std::string& command, ElevationPurpose) { return run_shell_directly(command); };
}

}  // namespace harmoloom
