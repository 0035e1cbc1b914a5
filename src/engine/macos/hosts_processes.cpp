// The running processes from the kernel's process information (libproc): no AppKit, so it works
// as root over SSH as well as in the window.
#include <libproc.h>
#include <sys/proc_info.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/hosts.hpp"

namespace harmoloom {

std::vector<RunningProcess> running_processes() {
  std::vector<RunningProcess> processes;
  // The count can grow between the two calls: room for some more, and the second call says how
  // many it filled in.
  const int estimate = proc_listallpids(nullptr, 0);
  if (estimate <= 0) return processes;
  std::vector<pid_t> pids(static_cast<std::size_t>(estimate) + 64);
  const int filled = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  if (filled <= 0) return processes;
  pids.resize(std::min(pids.size(), static_cast<std::size_t>(filled)));
  char path[PROC_PIDPATHINFO_MAXSIZE];
  for (const pid_t pid : pids) {
    if (pid <= 0) continue;
    const int length = proc_pidpath(pid, path, sizeof path);
    if (length <= 0) continue;
    processes.push_back(
        {static_cast<int>(pid), std::string(path, static_cast<std::size_t>(length))});
  }
  return processes;
}

}  // namespace harmoloom
