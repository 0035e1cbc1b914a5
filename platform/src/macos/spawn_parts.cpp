// macOS: no pipe2, so the ends are marked right after; the spawn closes the rest by a flag.
#include "spawn_parts.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::spawn_parts {

OsResult<> make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (pipe(fds) != 0) return os_failure(errno);
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
  if (fcntl(read_end.get(), F_SETFD, FD_CLOEXEC) != 0 ||
      fcntl(write_end.get(), F_SETFD, FD_CLOEXEC) != 0) {
    return os_failure(errno);
  }
  return {};
}

int close_other_descriptors(posix_spawn_file_actions_t&, posix_spawnattr_t& attributes) {
  short flags = 0;
  if (const int rc = posix_spawnattr_getflags(&attributes, &flags); rc != 0) return rc;
  return posix_spawnattr_setflags(&attributes,
                                  static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT));
}

}  // namespace platform::spawn_parts
