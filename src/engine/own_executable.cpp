#include "engine/own_executable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/digest.hpp"
#include "engine/sha256.hpp"
#include "platform/unique_fd.hpp"

namespace harmoloom {

namespace {

struct Kept {
  std::string path;
  platform::UniqueFd fd;
  struct stat st{};
  int error = 0;
};

std::mutex& kept_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<Kept>& kept() {
  static std::optional<Kept> file;
  return file;
}

Kept open_kept(const std::string& path) {
  Kept k;
  k.path = path;
  k.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (k.fd.get() < 0 || ::fstat(k.fd.get(), &k.st) != 0) k.error = errno != 0 ? errno : ENOENT;
  return k;
}

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtime == b.st_mtime && a.st_ctime == b.st_ctime;
}

}  // namespace

void keep_own_executable() {
  std::lock_guard hold(kept_lock());
  if (!kept()) kept() = open_kept(running_executable_path());
}

void keep_executable_for_root(const std::filesystem::path& path) {
  std::lock_guard hold(kept_lock());
  kept() = open_kept(path.native());
}

std::string executable_for_root_path() {
  std::lock_guard hold(kept_lock());
  if (!kept()) kept() = open_kept(running_executable_path());
  return kept()->path;
}

Result<OwnExecutable> own_executable_for_root() {
  std::lock_guard hold(kept_lock());
  if (!kept()) kept() = open_kept(running_executable_path());
  const Kept& k = *kept();
  const std::string failed = "Could not read the installer's own executable " + k.path + ": ";
  if (k.error != 0) return Failure(os_error(failed, k.error));
  struct stat now;
  if (::fstat(k.fd.get(), &now) != 0) return Failure(os_error(failed, errno));
  if (!same_file_state(now, k.st)) {
    return Failure(Error(ErrorKind::failed, "The installer's own executable " + k.path +
                                                " changed after it started: start it again."));
  }
  Sha256 sha;
  std::vector<std::uint8_t> buffer(1 << 20);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(k.fd.get(), buffer.data(), buffer.size(), at);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure(os_error(failed, errno));
    }
    sha.update({buffer.data(), static_cast<std::size_t>(n)});
    at += n;
  }
  return OwnExecutable{k.path, hex_of(sha.finish())};
}

}  // namespace harmoloom
