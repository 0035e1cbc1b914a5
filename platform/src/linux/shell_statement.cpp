#include "shell_statement.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"
#include "utf8_text.hpp"

extern char** environ;

namespace platform {

namespace {

constexpr const char* kShell = "/bin/sh";
constexpr std::string_view kNonZeroStatus = "The command exited with a non-zero status.";

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct Finished {
  long long status = 0;  // exit status; 128 + signal number for a killed process
  std::string err;
};

bool make_pipe(platform::UniqueFd& read_end, platform::UniqueFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = platform::UniqueFd(fds[0]);
  write_end = platform::UniqueFd(fds[1]);
  return true;
}

// Runs argv with standard input from /dev/null, drops its standard output and collects its
// standard error. Returns the errno of a failed start.
std::expected<Finished, int> run_process(const std::vector<std::string>& args,
                                         const std::vector<std::string>& env) {
  platform::UniqueFd out_r, out_w, err_r, err_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) return std::unexpected(errno);

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&fa.actions, err_w.get(), 2);
  // An elevated command must not inherit whatever else this process has open.
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);

  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa.actions, nullptr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(rc);
  out_w.reset();
  err_w.reset();

  Finished done;
  pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
  char buf[8192];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        if (i == 1) done.err.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
      }
    }
  }

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  done.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return done;
}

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
  if (!unavailable.empty()) return failed(utf8::lossy(unavailable), kInteractionNotAllowed);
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

  auto done = run_process(args, env);
  if (!done) {
    return failed(std::string("The command could not be started: ") + std::strerror(done.error()) +
                      " (os error " + std::to_string(done.error()) + ")",
                  kCommandNotStarted);
  }
  if (done->status == 0) return {};
  if (through_sudo && done->status == 1) {
    if (auto auth = authentication_failure(done->err)) return *auth;
  }

  std::string_view err = done->err;
  if (through_sudo) err = without_retry_notes(err);
  if (err.ends_with('\n')) err.remove_suffix(1);
  std::string message = err.empty() ? std::string(kNonZeroStatus) : utf8::lossy(err);
  return failed(std::move(message), done->status);
}

}  // namespace platform
