// macOS: a block goes out with ordinary writes.
#include "platform/block_file.hpp"

namespace platform {

OsResult<> write_block(int fd, std::span<const std::uint8_t> block) { return write_all(fd, block); }

}  // namespace platform
