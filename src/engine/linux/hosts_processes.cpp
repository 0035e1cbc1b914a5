// The running processes from /proc: each numbered folder's "exe" link names the executable.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "engine/hosts.hpp"

namespace harmoloom {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// A process number, or -1 for any other name.
int pid_of(const char* name) {
  long pid = 0;
  if (!*name) return -1;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9' || pid > INT_MAX / 10) return -1;
    pid = pid * 10 + (*c - '0');
  }
  return pid <= INT_MAX ? static_cast<int>(pid) : -1;
}

}  // namespace

std::vector<RunningProcess> running_processes() {
  std::vector<RunningProcess> processes;
  const std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
  if (!proc) return processes;
  const int proc_fd = dirfd(proc.get());
  char target[PATH_MAX];
  std::string link;
  while (const dirent* entry = readdir(proc.get())) {
    const int pid = pid_of(entry->d_name);
    if (pid < 0) continue;
    link.assign(entry->d_name).append("/exe");
    // Kernel threads have no executable, and another user's processes hide theirs: left out.
    const ssize_t n = readlinkat(proc_fd, link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
    std::string executable(target, static_cast<std::size_t>(n));
    // An executable replaced on disk since it started still names the program that runs.
    constexpr std::string_view kDeleted = " (deleted)";
    if (executable.ends_with(kDeleted)) executable.resize(executable.size() - kDeleted.size());
    processes.push_back({pid, std::move(executable)});
  }
  return processes;
}

}  // namespace harmoloom
