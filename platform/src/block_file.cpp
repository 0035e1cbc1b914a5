// Ordinary writes of a whole block, the same on every system.
#include "platform/block_file.hpp"

#include <unistd.h>

#include <cerrno>

namespace platform {

OsResult<> write_all(int fd, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure(errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace platform
