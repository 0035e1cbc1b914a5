// `ditto SRC DST`: copies a file or a folder's contents, keeping modes, times, symbolic links and
// extended attributes, merging into whatever already stands at DST.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ditto.hpp"
#include "emulation/xattrs.hpp"
#include "platform/block_file.hpp"
#include "platform/unique_fd.hpp"

namespace ditto {

namespace {

using platform::Result;

// What the tool prints for a failed system call: the path it concerned and the system's text.
platform::Failure failure(const std::string& path, int err) {
  return platform::Failure(path + ": " + std::strerror(err));
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

std::string join(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Copies the attributes that carry a macOS name; a link that cannot hold them (Linux keeps no
// user attributes on links) is no failure.
Result<> copy_xattrs(const std::string& from, const std::string& to, bool is_link) {
  auto attributes = emulation::read_xattrs(from);
  if (!attributes) {
    if (is_link || attributes.error().code == ENOTSUP) return {};
    return failure(from, attributes.error().code);
  }
  for (const auto& a : *attributes) {
    const int err = platform::error_number(emulation::write_xattr(to, a.name, a.value));
    if (err != 0 && !(is_link && (err == EPERM || err == ENOTSUP))) return failure(to, err);
  }
  return {};
}

Result<> copy_data(int in, int out, const std::string& from, const std::string& to) {
  bool use_range = true;
  for (;;) {
    ssize_t n = -1;
    if (use_range) {
      n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        use_range = false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failure(to, errno);
      if (n == 0) return {};
      continue;
    }
    char buffer[128 * 1024];
    n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(from, errno);
    if (n == 0) return {};
    auto written = platform::write_all(
        out, {reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n)});
    if (!written) return failure(to, written.error().code);
  }
}

// Clears the way for an item of another kind; an existing folder is kept for merging.
Result<> make_room(const std::string& to, bool want_folder) {
  struct stat st;
  if (lstat(to.c_str(), &st) != 0) return {};
  if (want_folder && S_ISDIR(st.st_mode)) return {};
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    std::filesystem::remove_all(to, ec);
  } else if (!want_folder && S_ISREG(st.st_mode)) {
    return {};  // rewritten in place
  } else {
    std::filesystem::remove(to, ec);
  }
  if (ec) return failure(to, ec.value());
  return {};
}

Result<> copy_item(const std::string& from, const std::string& to, const struct stat& st);

// As the superuser the copy keeps each item's owner and group, as macOS's tool does; before the
// mode, since a change of owner clears setuid and setgid bits.
Result<> keep_owner(const std::string& to, const struct stat& st) {
  if (geteuid() != 0) return {};
  if (lchown(to.c_str(), st.st_uid, st.st_gid) != 0) return failure(to, errno);
  return {};
}

Result<> copy_folder(const std::string& from, const std::string& to, const struct stat& st) {
  if (auto room = make_room(to, true); !room) return room;
  if (mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) return failure(to, errno);
  struct stat existing;
  if (lstat(to.c_str(), &existing) != 0 || !S_ISDIR(existing.st_mode)) return failure(to, ENOTDIR);
  // The folder must stay writable while it is filled; its own mode is set at the end.
  if (chmod(to.c_str(), existing.st_mode | S_IRWXU) != 0) return failure(to, errno);
  std::unique_ptr<DIR, DirCloser> dir(opendir(from.c_str()));
  if (!dir) return failure(from, errno);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  if (errno != 0) return failure(from, errno);
  dir.reset();
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string child_from = join(from, name);
    struct stat child;
    if (lstat(child_from.c_str(), &child) != 0) return failure(child_from, errno);
    if (auto copied = copy_item(child_from, join(to, name), child); !copied) return copied;
  }
  if (auto copied = copy_xattrs(from, to, false); !copied) return copied;
  if (auto kept = keep_owner(to, st); !kept) return kept;
  if (chmod(to.c_str(), st.st_mode & 07777) != 0) return failure(to, errno);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) return failure(to, errno);
  return {};
}

Result<> copy_file(const std::string& from, const std::string& to, const struct stat& st) {
  if (auto room = make_room(to, false); !room) return room;
  platform::UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return failure(from, errno);
  platform::UniqueFd out(
      open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return failure(to, errno);
  if (auto copied = copy_data(in.get(), out.get(), from, to); !copied) return copied;
  if (auto copied = copy_xattrs(from, to, false); !copied) return copied;
  if (auto kept = keep_owner(to, st); !kept) return kept;
  if (fchmod(out.get(), st.st_mode & 07777) != 0) return failure(to, errno);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (futimens(out.get(), times) != 0) return failure(to, errno);
  return {};
}

Result<> copy_link(const std::string& from, const std::string& to, const struct stat& st) {
  std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
  const ssize_t n = readlink(from.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size())
    return failure(from, n < 0 ? errno : ENAMETOOLONG);
  target[static_cast<std::size_t>(n)] = '\0';
  if (auto room = make_room(to, false); !room) return room;
  struct stat existing;
  if (lstat(to.c_str(), &existing) == 0 && unlink(to.c_str()) != 0) return failure(to, errno);
  if (symlink(target.data(), to.c_str()) != 0) return failure(to, errno);
  if (auto copied = copy_xattrs(from, to, true); !copied) return copied;
  if (auto kept = keep_owner(to, st); !kept) return kept;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return failure(to, errno);
  return {};
}

Result<> copy_special(const std::string& to, const struct stat& st) {
  if (S_ISSOCK(st.st_mode)) return {};  // a socket belongs to a running process, not to a copy
  if (auto room = make_room(to, false); !room) return room;
  struct stat existing;
  if (lstat(to.c_str(), &existing) == 0 && unlink(to.c_str()) != 0) return failure(to, errno);
  if (mknod(to.c_str(), st.st_mode, st.st_rdev) != 0) return failure(to, errno);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
  return {};
}

Result<> copy_item(const std::string& from, const std::string& to, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return copy_folder(from, to, st);
  if (S_ISREG(st.st_mode)) return copy_file(from, to, st);
  if (S_ISLNK(st.st_mode)) return copy_link(from, to, st);
  return copy_special(to, st);
}

}  // namespace

Result<> copy_tree(const std::string& source, const std::string& destination) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(source.c_str(), nullptr), &std::free);
  if (!real) return platform::Failure("Cannot get the real path for source '" + source + "'");
  struct stat st;
  if (stat(real.get(), &st) != 0) return failure(source, errno);
  std::string target = destination;
  struct stat dst;
  if (!S_ISDIR(st.st_mode) && stat(destination.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode)) {
    // A file copied onto a folder lands inside it.
    target = join(destination, std::filesystem::path(real.get()).filename().string());
  }
  const auto parent = std::filesystem::path(target).parent_path();
  std::error_code ec;
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) return platform::Failure(parent.string() + ": " + ec.message());
  return copy_item(real.get(), target, st);
}

}  // namespace ditto
