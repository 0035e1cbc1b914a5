#include "engine/root/trusted_folder.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/utf8.hpp"

namespace harmoloom::root {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string user_name(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return "number " + std::to_string(uid);
}

std::string group_name(gid_t gid) {
  if (const group* gr = ::getgrgid(gid)) return gr->gr_name;
  return "number " + std::to_string(gid);
}

Failure refusal(const std::string& folder, const std::string& at, const std::string& why,
                bool others_could_change = true) {
  std::string text = "The folder " + folder + " cannot be used: ";
  text += at == folder ? "it " + why : at + " " + why;
  text += others_could_change
              ? ", so someone other than the administrator could change what is installed there."
              : ".";
  return Failure(Error(ErrorKind::no_rights, std::move(text)));
}

// The rule for one folder of the chain. A folder on the way (not the last) may be one anyone
// writes in when its sticky bit keeps others from renaming or removing what is not theirs: the
// next folder, checked in turn, can then not be swapped (/tmp, /Users/Shared).
Result<> check_folder(int fd, const std::string& folder, const std::string& at, bool last,
                      const TrustRule& rule) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Failure(os_error("Could not check " + at + ": ", errno));
  if (st.st_uid != 0 && st.st_uid != rule.owner)
    return refusal(folder, at, "belongs to the user " + user_name(st.st_uid));
  const bool sticky_on_the_way = !last && (st.st_mode & S_ISVTX) != 0;
  if ((st.st_mode & S_IWOTH) != 0 && !sticky_on_the_way)
    return refusal(folder, at, "may be changed by every user");
  if ((st.st_mode & S_IWGRP) != 0 && !sticky_on_the_way &&
      std::find(rule.groups.begin(), rule.groups.end(), st.st_gid) == rule.groups.end())
    return refusal(folder, at, "may be changed by the group " + group_name(st.st_gid));
  return {};
}

Result<platform::UniqueFd> walk(const fs::path& folder, const TrustRule& rule, bool create,
                                bool& complete) {
  const std::string shown = platform::to_utf8_lossy(folder.native());
  complete = false;
  if (!folder.is_absolute())
    return Failure(Error(ErrorKind::bad_input, "The folder " + shown + " is not absolute."));
  std::vector<std::string> parts;
  for (const auto& part : folder.relative_path()) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..")
      return Failure(Error(ErrorKind::bad_input, "The folder " + shown + " climbs with \"..\"."));
    parts.push_back(name);
  }
  platform::UniqueFd fd(::open("/", kFolderFlags));
  if (fd.get() < 0) return Failure(os_error("Could not open /: ", errno));
  std::string at = "/";
  if (auto ok = check_folder(fd.get(), shown, parts.empty() ? shown : at, parts.empty(), rule); !ok)
    return Failure(ok.error());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    at = (at == "/" ? "/" : at + "/") + platform::to_utf8_lossy(parts[i]);
    const bool last = i + 1 == parts.size();
    int next = ::openat(fd.get(), parts[i].c_str(), kFolderFlags);
    if (next < 0 && errno == ENOENT) {
      if (!create) return fd;  // the rest is made by root, its own from the start
      if (::mkdirat(fd.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
        return Failure(os_error("Could not create " + at + ": ", errno));
      next = ::openat(fd.get(), parts[i].c_str(), kFolderFlags);
    }
    if (next < 0) {
      const int err = errno;
      struct stat st;
      if ((err == ELOOP || err == ENOTDIR) &&
          ::fstatat(fd.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A link could lead anywhere, now or later; it is never followed.
        if (S_ISLNK(st.st_mode)) return refusal(shown, last ? shown : at, "is a symbolic link");
        return refusal(shown, last ? shown : at, "is not a folder", false);
      }
      return Failure(os_error("Could not open " + at + ": ", err));
    }
    fd.reset(next);
    if (auto ok = check_folder(fd.get(), shown, last ? shown : at, last, rule); !ok)
      return Failure(ok.error());
  }
  complete = true;
  return fd;
}

}  // namespace

TrustRule administrators_rule() {
  TrustRule rule{0, {0}};
  for (const char* name : {"wheel", "admin"}) {
    if (const group* gr = ::getgrnam(name)) rule.groups.push_back(gr->gr_gid);
  }
  return rule;
}

Result<platform::UniqueFd> open_trusted_folder(const fs::path& folder, const TrustRule& rule,
                                               bool create) {
  bool complete = false;
  auto fd = walk(folder, rule, create, complete);
  if (fd && !complete) {
    return Failure(
        Error(ErrorKind::failed,
              "The folder " + platform::to_utf8_lossy(folder.native()) + " does not exist."));
  }
  return fd;
}

Result<> check_trusted_folder(const fs::path& folder, const TrustRule& rule) {
  bool complete = false;
  auto fd = walk(folder, rule, false, complete);
  if (!fd) return Failure(fd.error());
  return {};
}

}  // namespace harmoloom::root
