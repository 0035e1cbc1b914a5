// The link file: where it lives, how it is replaced, how it is read back.
#include "engine/link_file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <vector>

#include "engine/product.hpp"
#include "engine/unicode.hpp"
#include "platform/block_file.hpp"
#include "platform/unique_fd.hpp"

namespace harmoloom {

namespace fs = std::filesystem;

namespace {

// Keeps one folder path as the whole content of a LinkOSX file under a user's home. Writes end in
// write_link_file_at, which makes the parent folders and hands the text to replace_file; reads go
// through link_file_path. The home comes from HOME or, for write_link_file_as, from a LinkOwner
// such as link_owner_for_root picks. That function changes the effective user and groups of the
// process around the write and restores them before it returns the write's result.
constexpr const char* kHomeUnknown = "Could not determine home directory of the current user.";

// Writes `content` to a new file beside `target` and renames it over `target`, so a failed
// write never truncates the folder recorded before.
Result<> replace_file(const fs::path& target, std::string_view content) {
  // Process number, counter and random number together keep two writers from choosing the same
  // temporary name. It lies beside the target because rename works only within one file system.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  fs::path temp = target;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
          std::to_string(random());
  // O_EXCL refuses a name that already exists, so the write never lands in another file or through
  // a link.
  platform::UniqueFd file(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) return Failure(os_error("", errno));
  Result<> written;
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  if (auto all = platform::write_all(file.get(), bytes); !all)
    written = Failure(os_error("", all.error().code));
  // The bytes must reach the disk before the rename; otherwise a crash could leave the new name on
  // an incomplete file.
  if (written && ::fsync(file.get()) != 0) written = Failure(os_error("", errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) {
    written = Failure(os_error("", errno));
  }
  // Reached after a failed write, sync or rename alike, so no temporary file stays behind.
  if (!written) ::unlink(temp.c_str());
  return written;
}

fs::path link_file_in(const fs::path& home, const InstallerInfo& info) {
  return home / "Library" / "Application Support" / info.company / info.product / "LinkOSX";
}

// Declared ahead because both public writers call it before its definition.
Result<> write_link_file_at(const fs::path& home, const InstallerInfo& info,
                            std::string_view library_path);

}  // namespace

Result<fs::path> link_file_path(const InstallerInfo& info) {
  const char* home = std::getenv("HOME");
  if (!home) return Failure(std::string(kHomeUnknown));
  return link_file_in(home, info);
}

Result<> write_link_file(const InstallerInfo& info, std::string_view library_path) {
  const char* home = std::getenv("HOME");
  if (!home) return Failure(std::string(kHomeUnknown));
  return write_link_file_at(home, info, library_path);
}

// Tries three sources in order and takes the first that yields an owner. The first two pass over
// root, so SUDO_USER=root falls through to the console; only the last, HOME, may give root.
std::optional<LinkOwner> link_owner_for_root() {
  auto owner_of = [](const passwd* entry) -> std::optional<LinkOwner> {
    if (!entry || entry->pw_uid == 0 || !entry->pw_dir || !*entry->pw_dir) return std::nullopt;
    // The passwd entry lies in storage the next lookup may overwrite, so its strings are copied
    // here.
    return LinkOwner{entry->pw_uid, entry->pw_gid, entry->pw_name, entry->pw_dir};
  };
  if (const char* sudo_user = std::getenv("SUDO_USER"); sudo_user && *sudo_user) {
    if (auto owner = owner_of(::getpwnam(sudo_user))) return owner;
  }
  struct stat st;
  if (::stat("/dev/console", &st) == 0 && st.st_uid != 0) {
    if (auto owner = owner_of(::getpwuid(st.st_uid))) return owner;
  }
  // A tool that names the home itself: its owner's, root's own included.
  if (const char* home = std::getenv("HOME"); home && *home && ::stat(home, &st) == 0) {
    // An owner without an account entry still counts: the folder's group stands in, and the number
    // serves as the name, such as "501" for user 501.
    const passwd* entry = ::getpwuid(st.st_uid);
    return LinkOwner{st.st_uid, entry ? entry->pw_gid : st.st_gid,
                     entry ? entry->pw_name : std::to_string(st.st_uid), home};
  }
  return std::nullopt;
}

Result<> with_rights_of(const LinkOwner& owner, std::string_view purpose,
                        const std::function<Result<>()>& work) {
  if (owner.uid == ::geteuid()) return work();
  const std::string prefix =
      "Could not act as " + owner.name + " to " + std::string(purpose) + ": ";
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  if (::getgroups(static_cast<int>(groups.size()), groups.data()) < 0)
    return Failure(os_error(prefix, errno));
  const gid_t own_group = ::getegid();
  const gid_t user_group = owner.gid;
  if (::setgroups(1, &user_group) != 0) return Failure(os_error(prefix, errno));
  if (::setegid(owner.gid) != 0 || ::seteuid(owner.uid) != 0) {
    const int err = errno;
    (void)::setegid(own_group);
    (void)::setgroups(groups.size(), groups.data());
    return Failure(os_error(prefix, err));
  }
  auto done = work();
  // Root again: the saved user is still root, so this cannot be refused.
  const bool back = ::seteuid(0) == 0 && ::setegid(own_group) == 0 &&
                    ::setgroups(groups.size(), groups.data()) == 0;
  if (!back) {
    return Failure(
        os_error("Could not act as root again after acting as " + owner.name + ": ", errno));
  }
  return done;
}

Result<> write_link_file_as(const LinkOwner& owner, const InstallerInfo& info,
                            std::string_view library_path) {
  return with_rights_of(owner, "write LinkOSX",
                        [&] { return write_link_file_at(owner.home, info, library_path); });
}

Result<> create_library_folder(const std::string& folder, const std::optional<LinkOwner>& owner) {
  auto create = [&]() -> Result<> {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Failure(os_error("Could not create library directory: ", ec));
    return {};
  };
  return owner ? with_rights_of(*owner, "create the library folder", create) : create();
}

namespace {

// Fails with a message that tells whether the folders or the file could not be made. Folders that
// already exist are no error.
Result<> write_link_file_at(const fs::path& home, const InstallerInfo& info,
                            std::string_view library_path) {
  const fs::path path = link_file_in(home, info);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Failure(os_error("Could not create Link directory: ", ec));
  auto replaced = replace_file(path, library_path);
  if (!replaced) return Failure(prefixed("Could not write LinkOSX file: ", replaced.error()));
  return {};
}

}  // namespace

namespace {

Result<std::optional<std::string>> read_link_file_at(const fs::path& path,
                                                     std::optional<uid_t> required_owner) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // The file is its user's, read as that user would: a link (which could lead to a file only root
  // may read) is not followed, and as root a file its user does not own (a hard link to another
  // user's file) is not read. Either counts as no folder recorded.
  if (S_ISLNK(st.st_mode)) return std::nullopt;
  const auto not_the_users = [&] {
    return required_owner && S_ISREG(st.st_mode) && st.st_uid != *required_owner;
  };
  if (not_the_users()) return std::nullopt;

  const std::string prefix = "Error reading Link file: ";
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ELOOP) return std::nullopt;
    return Failure(prefix + os_error_text(errno));
  }
  if (::fstat(file.get(), &st) != 0) return Failure(prefix + os_error_text(errno));
  if (not_the_users()) return std::nullopt;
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

}  // namespace

Result<std::optional<std::string>> read_link_file(const InstallerInfo& info) {
  if (::geteuid() != 0) {
    auto path = link_file_path(info);
    if (!path) return Failure(path.error());
    return read_link_file_at(*path, std::nullopt);
  }
  // As root, the file of the user it is written for, opened and read with that user's rights: a
  // folder on the way that is a link into a place only root may enter leads nowhere.
  const auto owner = link_owner_for_root();
  if (!owner) {
    auto path = link_file_path(info);
    if (!path) return Failure(path.error());
    return read_link_file_at(*path, uid_t{0});
  }
  Result<std::optional<std::string>> read = std::nullopt;
  auto acted = with_rights_of(*owner, "read LinkOSX", [&]() -> Result<> {
    read = read_link_file_at(link_file_in(owner->home, info), owner->uid);
    return {};
  });
  if (!acted) return Failure(acted.error());
  return read;
}

Result<std::optional<std::string>> get_default_library_path() {
  const auto& info = product_info();
  if (!info) return Failure(info.error());
  return read_link_file(*info);
}

}  // namespace harmoloom
