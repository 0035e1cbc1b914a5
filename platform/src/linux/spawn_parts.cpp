// Linux: pipe2 and the C library's close-range file action.
#include "spawn_parts.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::spawn_parts {

OsResult<> make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return os_failure(errno);
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
  return {};
}

int close_other_descriptors(posix_spawn_file_actions_t& actions, posix_spawnattr_t&) {
  return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

}  // namespace platform::spawn_parts
