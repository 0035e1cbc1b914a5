// The link file: where it lives, how it is replaced, how it is read back.
#include "engine/link_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>

#include "engine/product.hpp"
#include "engine/unicode.hpp"
#include "platform/block_file.hpp"
#include "platform/unique_fd.hpp"

namespace harmoloom {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHomeUnknown = "Could not determine home directory of the current user.";

// Writes `content` to a new file beside `target` and renames it over `target`, so a failed
// write never truncates the folder recorded before.
Result<> replace_file(const fs::path& target, std::string_view content) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  fs::path temp = target;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
          std::to_string(random());
  platform::UniqueFd file(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) return Failure(os_error("", errno));
  Result<> written;
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  if (auto all = platform::write_all(file.get(), bytes); !all)
    written = Failure(os_error("", all.error().code));
  if (written && ::fsync(file.get()) != 0) written = Failure(os_error("", errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) {
    written = Failure(os_error("", errno));
  }
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace

Result<fs::path> link_file_path(const InstallerInfo& info) {
  const char* home = std::getenv("HOME");
  if (!home) return Failure(std::string(kHomeUnknown));
  return fs::path(home) / "Library" / "Application Support" / info.company / info.product /
         "LinkOSX";
}

Result<> write_link_file(const InstallerInfo& info, std::string_view library_path) {
  auto path = link_file_path(info);
  if (!path) return Failure(path.error());
  if (path->has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return Failure(os_error("Could not create Link directory: ", ec));
  }
  auto replaced = replace_file(*path, library_path);
  if (!replaced) return Failure(prefixed("Could not write LinkOSX file: ", replaced.error()));
  return {};
}

Result<std::optional<std::string>> read_link_file(const InstallerInfo& info) {
  auto path = link_file_path(info);
  if (!path) return Failure(path.error());
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return std::nullopt;

  const std::string prefix = "Error reading Link file: ";
  platform::UniqueFd file(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Failure(prefix + os_error_text(errno));
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure(prefix + os_error_text(errno));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(content)) return Failure(prefix + "stream did not contain valid UTF-8");
  auto trimmed = trim_white_space(content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<std::optional<std::string>> get_default_library_path() {
  const auto& info = product_info();
  if (!info) return Failure(info.error());
  return read_link_file(*info);
}

}  // namespace harmoloom
