// The statement runner: /bin/sh -c COMMAND, directly or through sudo, and the AppleScript error
// each way of failing gives.
#include "emulation/shell_statement.hpp"

#include <unistd.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace emulation {

namespace {

using platform::ScriptErrorInfo;
using platform::ScriptOutcome;

constexpr const char* kShell = "/bin/sh";
constexpr std::string_view kNonZeroStatus = "The command exited with a non-zero status.";

ScriptErrorInfo error_info(std::string message, long long number) {
  ScriptErrorInfo info;
  info.emplace_back("NSAppleScriptErrorMessage", message);
  info.emplace_back("NSAppleScriptErrorBriefMessage", std::move(message));
  info.emplace_back("NSAppleScriptErrorNumber", number);
  return info;
}

ScriptOutcome failed(std::string message, long long number) {
  return ScriptOutcome{true, error_info(std::move(message), number)};
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// What sudo's own diagnostics say about a failed authentication; nothing when the command ran.
std::optional<ScriptOutcome> authentication_failure(const std::string& err) {
  bool no_password = false, refused = false;
  std::string unavailable;
  for (const auto& line : split_lines(err)) {
    if (line == "sudo: no password was provided") no_password = true;
    if (line == "sudo: a password is required" ||
        (line.starts_with("sudo: ") && line.find("incorrect password attempt") != line.npos) ||
        line.ends_with(" is not in the sudoers file.") ||
        line.ends_with(" is not in the sudoers file.  This incident will be reported.")) {
      refused = true;
    }
    if (line.starts_with(kAskpassUnavailable) && unavailable.empty()) unavailable = line;
  }
  if (!unavailable.empty())
    return failed(platform::to_utf8_lossy(unavailable), kInteractionNotAllowed);
  if (no_password) return failed("User canceled.", kUserCanceled);
  if (refused) {
    return failed("The administrator user name or password was incorrect.", kAuthorizationDenied);
  }
  return std::nullopt;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

void set_variable(std::vector<std::string>& env, std::string_view name,
                  const std::optional<std::string>& value) {
  std::erase_if(env, [&](const std::string& e) {
    return e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=';
  });
  if (value) env.push_back(std::string(name) + "=" + *value);
}

// sudo's leading complaints about earlier wrong tries are not part of the command's output.
std::string_view without_retry_notes(std::string_view err) {
  constexpr std::string_view kRetry = "Sorry, try again.\n";
  while (err.starts_with(kRetry)) err.remove_prefix(kRetry.size());
  return err;
}

}  // namespace

Elevation default_elevation() { return {"/usr/bin/sudo", HARMOLOOM_ASKPASS_PATH}; }

ScriptOutcome run_shell_statement(const ShellStatement& statement, const Elevation& elevation) {
  const bool through_sudo = statement.administrator && geteuid() != 0;
  std::vector<std::string> args;
  std::vector<std::string> env = current_environment();
  if (through_sudo) {
    // The prompt travels in the environment: on sudo's command line its % signs would be expanded.
    args = {elevation.sudo_path, "-A", "-p", "", "--"};
    set_variable(env, "SUDO_ASKPASS", elevation.askpass_path);
    set_variable(env, kAskpassPromptVariable, statement.prompt);
    // sudo's diagnostics are read below, so they must not be translated.
    set_variable(env, "LC_ALL", "C");
    set_variable(env, "LANGUAGE", std::nullopt);
  }
  args.insert(args.end(), {kShell, "-c", statement.command});

  // Standard output is drained, not discarded: like the system's runner, the statement ends only
  // when everything the command started has let go of its output. An elevated command must not
  // inherit whatever else this process has open.
  auto done = platform::run_child({.argv = std::move(args),
                                   .environment = std::move(env),
                                   .wait_for_output = true,
                                   .close_other_descriptors = true});
  if (!done) {
    return failed("The command could not be started: " + platform::os_error_text(done.error()),
                  kCommandNotStarted);
  }
  if (done->status == 0) return {};
  if (through_sudo && done->status == 1) {
    if (auto auth = authentication_failure(done->standard_error)) return *auth;
  }

  std::string_view err = done->standard_error;
  if (through_sudo) err = without_retry_notes(err);
  if (err.ends_with('\n')) err.remove_suffix(1);
  std::string message = err.empty() ? std::string(kNonZeroStatus) : platform::to_utf8_lossy(err);
  return failed(std::move(message), done->status);
}

}  // namespace emulation
