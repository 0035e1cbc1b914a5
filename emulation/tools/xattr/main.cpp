// The xattr stand-in: `xattr -d [-r] NAME PATH...` removes one attribute, recursively with -r
// (without descending into linked folders).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "emulation/xattrs.hpp"
#include "platform/result.hpp"
#include "platform/xattr_names.hpp"

namespace {

using platform::Failure;
using platform::Result;

void report(const std::string& message) {
  const std::string line = "xattr: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int usage() {
  std::fputs("usage: xattr -d [-r] attr_name file [file ...]\n", stderr);
  return 2;
}

// Removes the attribute from one path; an absent attribute counts as removed when `recursive`.
Result<> remove_one(const std::string& path, const std::string& name, bool recursive,
                    bool is_link) {
  const int err = platform::error_number(emulation::remove_xattr(path, name));
  if (err == 0 || (recursive && err == ENODATA)) return {};
  // Linux keeps no user attributes on links, so a link never holds the attribute.
  if (is_link && (err == EPERM || err == ENOTSUP || err == ENODATA)) {
    if (recursive) return {};
    return Failure(path + ": No such xattr: " + name);
  }
  if (err == ENODATA) return Failure(path + ": No such xattr: " + name);
  return Failure("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'");
}

// Reports a failure; whether the path went as asked.
bool reported(const Result<>& outcome) {
  if (!outcome) report(outcome.error());
  return outcome.has_value();
}

// Whether `path` may hold the attribute under its native name. Listing only reads, while removing
// an absent attribute still starts a journal transaction (ext4), so a tree where few items carry
// it costs little more than the walk. When there is no list, the removal answers for itself.
bool may_hold(const std::string& path, const std::string& native) {
  char names[4096];
  const ssize_t size = llistxattr(path.c_str(), names, sizeof names);
  if (size < 0) return true;
  for (ssize_t at = 0; at < size;) {
    const std::string_view name(names + at);
    if (name == native) return true;
    at += static_cast<ssize_t>(name.size()) + 1;
  }
  return false;
}

bool remove_tree(const std::string& path, const std::string& name, bool recursive) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    report("No such file: " + path);
    return false;
  }
  const std::string native = platform::native_xattr_name(name);
  bool ok = true;
  if (!recursive || may_hold(path, native))
    ok = reported(remove_one(path, name, recursive, S_ISLNK(st.st_mode)));
  if (!recursive || !S_ISDIR(st.st_mode)) return ok;
  std::error_code ec;
  // The iterator does not follow links to folders unless asked to.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string& item = it->path().native();
    if (!may_hold(item, native)) continue;
    std::error_code type_ec;
    ok = reported(remove_one(item, name, true, it->is_symlink(type_ec))) && ok;
  }
  if (ec) {
    report("[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" + path + "'");
    ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool remove = false;
  bool recursive = false;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!operands.empty() || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    for (char c : arg.substr(1)) {
      if (c == 'd') {
        remove = true;
      } else if (c == 'r') {
        recursive = true;
      } else if (c != 's') {
        return usage();
      }
    }
  }
  if (!remove || operands.size() < 2) return usage();
  bool ok = true;
  for (std::size_t i = 1; i < operands.size(); ++i)
    ok = remove_tree(operands[i], operands[0], recursive) && ok;
  return ok ? 0 : 1;
}
