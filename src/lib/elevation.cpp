// The three ways to run the elevated command, and the direct shell run for root.
#include "elevation.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "apple_script.hpp"
#include "platform/unique_fd.hpp"
#include "privileged_copy.hpp"
#include "unicode.hpp"

extern char** environ;

namespace harmoloom {

namespace {

// The statement runner's numbers for what is not a command's own exit status.
constexpr long long kCommandNotStarted = -10000;
constexpr std::string_view kNonZeroStatus = "The command exited with a non-zero status.";

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  int init = posix_spawn_file_actions_init(&actions);
  ~SpawnActions() {
    if (init == 0) posix_spawn_file_actions_destroy(&actions);
  }
};

Result<> script_failure(std::string message, long long number) {
  platform::ScriptErrorInfo info;
  info.emplace_back("NSAppleScriptErrorMessage", message);
  info.emplace_back("NSAppleScriptErrorBriefMessage", std::move(message));
  info.emplace_back("NSAppleScriptErrorNumber", number);
  return Failure("AppleScript execution error: " + render_error_info(info));
}

Result<> not_started(int err) {
  return script_failure("The command could not be started: " + os_error_text(err),
                        kCommandNotStarted);
}

// `/bin/sh -c command` as `do shell script` runs it: empty input, output dropped, errors kept.
Result<> run_shell_directly(const std::string& command) {
  int fds[2];
  if (::pipe(fds) != 0) return not_started(errno);
  platform::UniqueFd read_end(fds[0]), write_end(fds[1]);
  if (::fcntl(read_end.get(), F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(write_end.get(), F_SETFD, FD_CLOEXEC) != 0) {
    return not_started(errno);
  }
  SpawnActions spawn;
  if (spawn.init != 0) return not_started(spawn.init);
  int rc = posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(&spawn.actions, write_end.get(), STDERR_FILENO);
  if (rc != 0) return not_started(rc);

  std::string shell = "/bin/sh", flag = "-c", text = command;
  char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
  pid_t pid = -1;
  rc = posix_spawn(&pid, shell.c_str(), &spawn.actions, nullptr, argv, environ);
  if (rc != 0) return not_started(rc);
  write_end.reset();

  std::string err;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      err.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  read_end.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return not_started(errno);
  }
  const long long code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code == 0) return {};
  std::string_view message = err;
  if (message.ends_with('\n')) message.remove_suffix(1);
  return script_failure(message.empty() ? std::string(kNonZeroStatus) : to_utf8_lossy(message),
                        code);
}

}  // namespace

std::string elevation_prompt(std::string_view product, ElevationPurpose purpose) {
  return std::string(product) + " needs permission to " +
         (purpose == ElevationPurpose::install ? "install" : "remove") + " audio plugins.";
}

Elevate elevate_on_main_thread(const shell::AppHandle& app, std::string product) {
  return [app, product = std::move(product)](const std::string& command, ElevationPurpose purpose) {
    return run_apple_script_on_main_thread(
        app, build_elevated_script(command, elevation_prompt(product, purpose)));
  };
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
