#include "mac_files.hpp"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "test_support.hpp"

namespace mac_files {

namespace fs = std::filesystem;

std::optional<std::string> attribute(const fs::path& path, const std::string& name) {
  const ssize_t size = getxattr(path.c_str(), name.c_str(), nullptr, 0, 0, XATTR_NOFOLLOW);
  if (size < 0) return std::nullopt;
  std::string value(static_cast<std::size_t>(size), '\0');
  const ssize_t read =
      getxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0, XATTR_NOFOLLOW);
  if (read < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(read));
  return value;
}

void set_attribute(const fs::path& path, const std::string& name, std::string_view value) {
  if (setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0, XATTR_NOFOLLOW) != 0) {
    throw std::runtime_error("setxattr " + name + " on " + path.string() + ": " +
                             std::strerror(errno));
  }
}

void make_bundle(const fs::path& bundle, std::string_view executable, bool quarantined) {
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(bundle / "Contents/Resources");
  const fs::path exe = bundle / "Contents/MacOS/Harmoloom";
  testing_support::write_file(exe, executable);
  fs::permissions(exe, fs::perms(0755));
  const fs::path plist = bundle / "Contents/Info.plist";
  testing_support::write_file(plist, "<plist version=\"1.0\"><dict/></plist>\n");
  fs::permissions(plist, fs::perms(0640));
  fs::create_symlink("../Info.plist", bundle / "Contents/Resources/Info.link");
  set_attribute(plist, "com.orvellia.kept", "kept");
  set_attribute(plist, kResourceFork, std::string("\0\0\1\0fork of Info.plist", 22));
  // The bundle bit of the Finder flags, as the payload's bundles carry it; the extended half of
  // the Finder info is left zero, since the system keeps dates of its own there.
  std::string finder_info(32, '\0');
  finder_info[8] = 0x20;
  set_attribute(bundle, kFinderInfo, finder_info);
  if (quarantined) {
    set_attribute(bundle, kQuarantine, kQuarantineValue);
    set_attribute(exe, kQuarantine, kQuarantineValue);
  }
}

namespace {

constexpr std::array kDescribed = {"com.orvellia.kept", kResourceFork, kFinderInfo};

std::string printable(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::vector<fs::path> items_under(const fs::path& root) {
  std::vector<fs::path> items{root};
  for (const auto& entry : fs::recursive_directory_iterator(root)) items.push_back(entry.path());
  std::sort(items.begin(), items.end());
  return items;
}

std::string relative_name(const fs::path& item, const fs::path& root) {
  const std::string r = item.lexically_relative(root).string();
  return r == "." ? "" : r;
}

}  // namespace

std::string describe_tree(const fs::path& root) {
  std::string out;
  for (const auto& item : items_under(root)) {
    struct stat st{};
    if (lstat(item.c_str(), &st) != 0) throw std::runtime_error("lstat " + item.string());
    out += "/" + relative_name(item, root) + " ";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISLNK(st.st_mode)) {
      out += "link -> " + fs::read_symlink(item).string();
    } else if (S_ISDIR(st.st_mode)) {
      out += std::string("folder ") + mode;
    } else {
      out += std::string("file ") + mode + " " + printable(testing_support::read_file(item));
    }
    for (const char* name : kDescribed) {
      if (auto value = attribute(item, name))
        out += std::string(" ") + name + "=" + printable(*value);
    }
    out += "\n";
  }
  return out;
}

std::vector<std::string> quarantined_items(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& item : items_under(root)) {
    if (attribute(item, kQuarantine)) found.push_back("/" + relative_name(item, root));
  }
  return found;
}

}  // namespace mac_files
