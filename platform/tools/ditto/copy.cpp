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
#include "platform/unique_fd.hpp"
#include "platform/xattrs.hpp"

namespace ditto {

namespace {

struct CopyError {
  std::string path;
  int err;
};

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

std::string join(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Copies the attributes that carry a macOS name; a link that cannot hold them (Linux keeps no
// user attributes on links) is no failure.
bool copy_xattrs(const std::string& from, const std::string& to, bool is_link, CopyError& error) {
  auto attributes = platform::read_xattrs(from);
  if (!attributes) {
    if (is_link || attributes.error() == ENOTSUP) return true;
    error = {from, attributes.error()};
    return false;
  }
  for (const auto& a : *attributes) {
    const int err = platform::write_xattr(to, a.name, a.value);
    if (err != 0 && !(is_link && (err == EPERM || err == ENOTSUP))) {
      error = {to, err};
      return false;
    }
  }
  return true;
}

bool copy_data(int in, int out, const std::string& from, const std::string& to, CopyError& error) {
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
      if (n < 0) {
        error = {to, errno};
        return false;
      }
      if (n == 0) return true;
      continue;
    }
    char buffer[128 * 1024];
    n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = {from, errno};
      return false;
    }
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        error = {to, errno};
        return false;
      }
      done += w;
    }
  }
}

// Clears the way for an item of another kind; an existing folder is kept for merging.
bool make_room(const std::string& to, bool want_folder, CopyError& error) {
  struct stat st;
  if (lstat(to.c_str(), &st) != 0) return true;
  if (want_folder && S_ISDIR(st.st_mode)) return true;
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    std::filesystem::remove_all(to, ec);
  } else if (!want_folder && S_ISREG(st.st_mode)) {
    return true;  // rewritten in place
  } else {
    std::filesystem::remove(to, ec);
  }
  if (ec) {
    error = {to, ec.value()};
    return false;
  }
  return true;
}

bool copy_item(const std::string& from, const std::string& to, const struct stat& st, CopyError& error);

bool copy_folder(const std::string& from, const std::string& to, const struct stat& st, CopyError& error) {
  if (!make_room(to, true, error)) return false;
  if (mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) {
    error = {to, errno};
    return false;
  }
  struct stat existing;
  if (lstat(to.c_str(), &existing) != 0 || !S_ISDIR(existing.st_mode)) {
    error = {to, ENOTDIR};
    return false;
  }
  // The folder must stay writable while it is filled; its own mode is set at the end.
  if (chmod(to.c_str(), existing.st_mode | S_IRWXU) != 0) {
    error = {to, errno};
    return false;
  }
  std::unique_ptr<DIR, DirCloser> dir(opendir(from.c_str()));
  if (!dir) {
    error = {from, errno};
    return false;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  if (errno != 0) {
    error = {from, errno};
    return false;
  }
  dir.reset();
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string child_from = join(from, name);
    struct stat child;
    if (lstat(child_from.c_str(), &child) != 0) {
      error = {child_from, errno};
      return false;
    }
    if (!copy_item(child_from, join(to, name), child, error)) return false;
  }
  if (!copy_xattrs(from, to, false, error)) return false;
  if (chmod(to.c_str(), st.st_mode & 07777) != 0) {
    error = {to, errno};
    return false;
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) {
    error = {to, errno};
    return false;
  }
  return true;
}

bool copy_file(const std::string& from, const std::string& to, const struct stat& st, CopyError& error) {
  if (!make_room(to, false, error)) return false;
  platform::UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) {
    error = {from, errno};
    return false;
  }
  platform::UniqueFd out(
      open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) {
    error = {to, errno};
    return false;
  }
  if (!copy_data(in.get(), out.get(), from, to, error)) return false;
  if (!copy_xattrs(from, to, false, error)) return false;
  if (fchmod(out.get(), st.st_mode & 07777) != 0) {
    error = {to, errno};
    return false;
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (futimens(out.get(), times) != 0) {
    error = {to, errno};
    return false;
  }
  return true;
}

bool copy_link(const std::string& from, const std::string& to, const struct stat& st, CopyError& error) {
  std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
  const ssize_t n = readlink(from.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
    error = {from, n < 0 ? errno : ENAMETOOLONG};
    return false;
  }
  target[static_cast<std::size_t>(n)] = '\0';
  if (!make_room(to, false, error)) return false;
  struct stat existing;
  if (lstat(to.c_str(), &existing) == 0 && unlink(to.c_str()) != 0) {
    error = {to, errno};
    return false;
  }
  if (symlink(target.data(), to.c_str()) != 0) {
    error = {to, errno};
    return false;
  }
  if (!copy_xattrs(from, to, true, error)) return false;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    error = {to, errno};
    return false;
  }
  return true;
}

bool copy_special(const std::string& to, const struct stat& st, CopyError& error) {
  if (S_ISSOCK(st.st_mode)) return true;  // a socket belongs to a running process, not to a copy
  if (!make_room(to, false, error)) return false;
  struct stat existing;
  if (lstat(to.c_str(), &existing) == 0 && unlink(to.c_str()) != 0) {
    error = {to, errno};
    return false;
  }
  if (mknod(to.c_str(), st.st_mode, st.st_rdev) != 0) {
    error = {to, errno};
    return false;
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
  return true;
}

bool copy_item(const std::string& from, const std::string& to, const struct stat& st, CopyError& error) {
  if (S_ISDIR(st.st_mode)) return copy_folder(from, to, st, error);
  if (S_ISREG(st.st_mode)) return copy_file(from, to, st, error);
  if (S_ISLNK(st.st_mode)) return copy_link(from, to, st, error);
  return copy_special(to, st, error);
}

}  // namespace

int copy_tree(const std::string& source, const std::string& destination) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(source.c_str(), nullptr), &std::free);
  if (!real) {
    report("Cannot get the real path for source '" + source + "'");
    return 1;
  }
  struct stat st;
  if (stat(real.get(), &st) != 0) {
    report(source + ": " + std::strerror(errno));
    return 1;
  }
  std::string target = destination;
  struct stat dst;
  if (!S_ISDIR(st.st_mode) && stat(destination.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode)) {
    // A file copied onto a folder lands inside it.
    target = join(destination, std::filesystem::path(real.get()).filename().string());
  }
  const auto parent = std::filesystem::path(target).parent_path();
  std::error_code ec;
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) {
    report(parent.string() + ": " + ec.message());
    return 1;
  }
  CopyError error;
  if (!copy_item(real.get(), target, st, error)) {
    report(error.path + ": " + std::strerror(error.err));
    return 1;
  }
  return 0;
}

}  // namespace ditto
