// macOS: a block goes out with ordinary writes.
#include "platform/block_file.hpp"

#include <unistd.h>

#include <cerrno>

namespace platform {

int write_block(int fd, std::span<const std::uint8_t> block) {
  for (std::size_t done = 0; done < block.size();) {
    const ssize_t n = write(fd, block.data() + done, block.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace platform
