// Linux: a block that lies in a file mapping is copied from that file by the kernel. Reading it
// through the mapping instead faults in every page of it first, which costs more than the copy.
#include "platform/block_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/unique_fd.hpp"

namespace platform {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct MappedSource {
  std::string path;
  dev_t device;
  ino_t inode;
  off_t offset;  // of the block's first byte in the file
};

// The file that maps the whole block, read from the process's own map list.
std::optional<MappedSource> mapped_source(std::span<const std::uint8_t> block) {
  const auto first = reinterpret_cast<std::uintptr_t>(block.data());
  const auto last = first + block.size() - 1;
  std::unique_ptr<std::FILE, FileCloser> maps(std::fopen("/proc/self/maps", "re"));
  if (!maps) return std::nullopt;
  char line[4096 + 256];
  while (std::fgets(line, sizeof line, maps.get())) {
    unsigned long start = 0, end = 0, offset = 0, inode = 0;
    unsigned major_no = 0, minor_no = 0;
    char perms[8] = {};
    int path_at = 0;
    if (std::sscanf(line, "%lx-%lx %7s %lx %x:%x %lu %n", &start, &end, perms, &offset, &major_no,
                    &minor_no, &inode, &path_at) < 7) {
      continue;
    }
    if (first < start || first >= end) continue;
    // Written pages of a private mapping differ from the file; only read-only data is taken.
    if (last >= end || inode == 0 || perms[0] != 'r' || perms[1] != '-' || line[path_at] != '/') {
      return std::nullopt;
    }
    std::string path(line + path_at);
    if (!path.empty() && path.back() == '\n') path.pop_back();
    return MappedSource{std::move(path), makedev(major_no, minor_no), static_cast<ino_t>(inode),
                        static_cast<off_t>(offset + (first - start))};
  }
  return std::nullopt;
}

}  // namespace

OsResult<> write_block(int fd, std::span<const std::uint8_t> block) {
  if (block.empty()) return {};
  auto source = mapped_source(block);
  if (!source) return write_all(fd, block);
  // The file at that path must still be the one mapped (a replaced executable is not).
  platform::UniqueFd in(open(source->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st;
  if (in.get() < 0 || fstat(in.get(), &st) != 0 || st.st_dev != source->device ||
      st.st_ino != source->inode ||
      st.st_size < source->offset + static_cast<off_t>(block.size())) {
    return write_all(fd, block);
  }
  loff_t from = source->offset;
  std::size_t done = 0;
  while (done < block.size()) {
    const ssize_t n = copy_file_range(in.get(), &from, fd, nullptr, block.size() - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Another file system, or a kernel without the call: the rest goes through the mapping.
    if (n == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EBADF) {
      return write_all(fd, block.subspan(done));
    }
    return os_failure(errno);
  }
  return {};
}

}  // namespace platform
