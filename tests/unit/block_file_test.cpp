// Writing a block of the process's memory into a file: from a file mapping, copied inside the
// kernel, or from plain memory; the result must be the block's bytes either way.
#include "platform/block_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Bytes that differ from page to page, so that a block read from the wrong offset shows.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 4096 * 13) & 0xff);
  return out;
}

class Mapping {
 public:
  Mapping(const fs::path& file, std::size_t size, int protection, off_t offset) : size_(size) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    at_ = fd < 0 ? MAP_FAILED : mmap(nullptr, size, protection, MAP_PRIVATE, fd, offset);
    if (fd >= 0) close(fd);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (at_ != MAP_FAILED) munmap(at_, size_);
  }
  bool ok() const { return at_ != MAP_FAILED; }
  std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(at_); }

 private:
  void* at_;
  std::size_t size_;
};

// Writes "head" and then the block into a new file; returns the errno and the file's content.
std::pair<int, std::string> write_after_head(const fs::path& out,
                                             std::span<const std::uint8_t> block) {
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, ""};
  int err = write(fd, "head", 4) == 4 ? 0 : errno;
  if (err == 0) err = platform::error_number(platform::write_block(fd, block));
  close(fd);
  return {err, read_file(out)};
}

}  // namespace

TEST(WriteBlock, WritesTheBlockWhereverItLies) {
  TempDir dir;
  const std::string content = pattern(5 * 4096 + 777);
  write_file(dir / "source", content);
  const std::size_t mapped = content.size() - 4096;
  Mapping read_only(dir / "source", mapped, PROT_READ, 4096);
  Mapping written(dir / "source", content.size(), PROT_READ | PROT_WRITE, 0);
  ASSERT_TRUE(read_only.ok() && written.ok());
  // A private mapping written to holds other bytes than its file: those must be what is written.
  std::memset(written.bytes() + 4096, 'w', 100);
  std::string changed = content;
  std::memset(changed.data() + 4096, 'w', 100);
  const std::vector<std::uint8_t> heap(content.begin(), content.end());

  struct Case {
    const char* name;
    std::span<const std::uint8_t> block;
    std::string expected;
  };
  const Case cases[] = {
      {"read-only file mapping, from inside it",
       {read_only.bytes() + 100, mapped - 100},
       content.substr(4096 + 100)},
      {"read-only file mapping, a middle part",
       {read_only.bytes() + 5000, 9000},
       content.substr(4096 + 5000, 9000)},
      {"written private mapping", {written.bytes(), content.size()}, changed},
      {"plain memory", heap, content},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [err, out] = write_after_head(dir / "out", c.block);
    EXPECT_EQ(err, 0) << std::strerror(err);
    EXPECT_EQ(out.size(), c.expected.size() + 4);
    EXPECT_TRUE(out == "head" + c.expected);
  }
}

// From a mapping on the same file system the kernel copies, from another the bytes go through the
// mapping; either way a disk that fills up partway ends the write with its error.
TEST(WriteBlock, ReportsADiskThatFillsUp) {
  TempDir dir;
  const fs::path small = dir / "small";
  fs::create_directories(small);
  const std::string content = pattern(64 * 1024);
  write_file(dir / "elsewhere", content);
  const int status = in_private_mount_namespace([&]() -> int {
    if (!mount_small_tmpfs(small, 512 * 1024)) return 10;
    write_file(small / "source", content);
    Mapping same_fs(small / "source", content.size(), PROT_READ, 0);
    Mapping other_fs(dir / "elsewhere", content.size(), PROT_READ, 0);
    if (!same_fs.ok() || !other_fs.ok()) return 11;
    int code = 0;
    for (const auto* mapping : {&same_fs, &other_fs}) {
      const int fd = open((small / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return 12;
      // Room for a part of the block only.
      fill_filesystem(small / "filler");
      if (truncate((small / "filler").c_str(),
                   static_cast<off_t>(fs::file_size(small / "filler")) - 16 * 1024) != 0) {
        return 13;
      }
      const int err =
          platform::error_number(platform::write_block(fd, {mapping->bytes(), content.size()}));
      close(fd);
      if (err != ENOSPC) code = 20 + err;
      fs::remove(small / "out");
      fs::remove(small / "filler");
    }
    return code;
  });
  EXPECT_EQ(status, 0) << "20 + errno, or a failed setup: " << status;
}
