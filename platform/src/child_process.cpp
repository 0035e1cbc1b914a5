#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.hpp"
#include "spawn_parts.hpp"

extern char** environ;

namespace platform {

namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  int init = posix_spawn_file_actions_init(&actions);
  FileActions() = default;
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (init == 0) posix_spawn_file_actions_destroy(&actions);
  }
};

struct Attributes {
  posix_spawnattr_t attributes;
  int init = posix_spawnattr_init(&attributes);
  Attributes() = default;
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() {
    if (init == 0) posix_spawnattr_destroy(&attributes);
  }
};

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reads both pipes to their ends; standard output is dropped. Returns 0 or the first error.
int collect(UniqueFd& out, UniqueFd& err, std::string& standard_error) {
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  char buffer[8192];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (i == 1) standard_error.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        fds[i].fd = -1;
      } else if (errno != EINTR) {
        return errno;
      }
    }
  }
  return 0;
}

}  // namespace

OsResult<ChildExit> run_child(const ChildCommand& command) {
  if (command.argv.empty()) return os_failure(EINVAL);
  UniqueFd out_read, out_write, err_read, err_write;
  if (auto made = spawn_parts::make_pipe(err_read, err_write); !made)
    return std::unexpected(made.error());
  if (command.wait_for_output) {
    if (auto made = spawn_parts::make_pipe(out_read, out_write); !made)
      return std::unexpected(made.error());
  }

  FileActions spawn;
  Attributes attributes;
  if (spawn.init != 0) return os_failure(spawn.init);
  if (attributes.init != 0) return os_failure(attributes.init);
  int rc = posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = command.wait_for_output
             ? posix_spawn_file_actions_adddup2(&spawn.actions, out_write.get(), STDOUT_FILENO)
             : posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null",
                                                O_WRONLY, 0);
  }
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(&spawn.actions, err_write.get(), STDERR_FILENO);
  if (rc == 0 && command.close_other_descriptors) {
    rc = spawn_parts::close_other_descriptors(spawn.actions, attributes.attributes);
  }
  if (rc != 0) return os_failure(rc);

  std::vector<char*> argv = pointers(command.argv);
  std::vector<char*> envp;
  if (command.environment) envp = pointers(*command.environment);
  pid_t pid = -1;
  rc = posix_spawn(&pid, argv[0], &spawn.actions, &attributes.attributes, argv.data(),
                   command.environment ? envp.data() : environ);
  if (rc != 0) return os_failure(rc);
  out_write.reset();
  err_write.reset();

  ChildExit finished;
  const int read_error = collect(out_read, err_read, finished.standard_error);
  // Closed before the wait, so a child still writing after a failed read ends instead of blocking.
  out_read.reset();
  err_read.reset();
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return os_failure(errno);
  }
  if (read_error != 0) return os_failure(read_error);
  finished.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return finished;
}

}  // namespace platform
