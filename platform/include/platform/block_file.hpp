// Writing a block of this process's own memory into a file.
#pragma once

#include <cstdint>
#include <span>

#include "platform/result.hpp"

namespace platform {

// Writes all of `block` to `fd` at its current offset.
// Where the block lies in a read-only file mapping (the executable's own constant data), Linux
// copies it from that file inside the kernel instead of reading it through the mapping; such a
// block must hold what the file holds, as constant data does (not memory written, then sealed).
OsResult<> write_block(int fd, std::span<const std::uint8_t> block);

// Writes all of `bytes` to `fd` with ordinary writes, continuing the ones the kernel cuts short.
OsResult<> write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace platform
