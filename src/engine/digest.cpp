// The canonical walk of a tree and its digest.
#include "engine/digest.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/result.hpp"
#include "engine/sha256.hpp"
#include "platform/unique_fd.hpp"

namespace harmoloom {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadSize = 256 * 1024;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

class Walker {
 public:
  explicit Walker(TreeDigest& out) : out_(out), buffer_(kReadSize) {}

  void visit(const fs::path& path, const std::string& rel) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      // Gone between the listing and now, or not reachable: what is there cannot be told.
      note_unreadable(rel, errno);
      out_.entries.push_back({rel, EntryType::other, 0, {}});
      return;
    }
    TreeEntry entry{rel, EntryType::other, static_cast<unsigned>(st.st_mode & 07777), {}};
    if (S_ISDIR(st.st_mode)) {
      entry.type = EntryType::directory;
      out_.entries.push_back(std::move(entry));
      for (const auto& name : sorted_names(path, rel)) {
        visit(path / name, rel == "." ? name : rel + "/" + name);
      }
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      entry.type = EntryType::link;
      entry.detail = link_target(path, rel, static_cast<std::size_t>(st.st_size));
    } else if (S_ISREG(st.st_mode)) {
      entry.type = EntryType::file;
      entry.detail = file_digest(path, rel);
    }
    out_.entries.push_back(std::move(entry));
  }

 private:
  void note_unreadable(const std::string& rel, int err) {
    note_unreadable(rel, os_error_text(err));
  }
  void note_unreadable(const std::string& rel, std::string reason) {
    if (!out_.unreadable_reason.empty()) return;
    out_.unreadable = rel;
    out_.unreadable_reason = std::move(reason);
  }

  std::vector<std::string> sorted_names(const fs::path& path, const std::string& rel) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) {
      note_unreadable(rel, errno);
      return names;
    }
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir.get());
      if (!e) {
        if (errno != 0) note_unreadable(rel, errno);
        break;
      }
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string link_target(const fs::path& path, const std::string& rel, std::size_t size_hint) {
    std::string target(std::max<std::size_t>(size_hint, 64) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) {
        note_unreadable(rel, errno);
        return {};
      }
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        return target;
      }
      target.resize(target.size() * 2);
    }
  }

  std::string file_digest(const fs::path& path, const std::string& rel) {
    // What was a file when the walk looked may be something else by now: a FIFO put in its place
    // would hold the walk until someone writes to it.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      note_unreadable(rel, errno);
      return {};
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
      note_unreadable(rel, errno);
      return {};
    }
    if (!S_ISREG(st.st_mode)) {
      note_unreadable(rel, std::string("it is no longer a file"));
      return {};
    }
#ifdef POSIX_FADV_SEQUENTIAL
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer_.data(), buffer_.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        note_unreadable(rel, errno);
        return {};
      }
      sha_.update({buffer_.data(), static_cast<std::size_t>(n)});
    }
    return hex_of(sha_.finish());
  }

  TreeDigest& out_;
  std::vector<std::uint8_t> buffer_;
  Sha256 sha_;
};

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path == "." || path.empty()) return parts;
  std::size_t at = 0;
  for (;;) {
    const auto slash = path.find('/', at);
    parts.push_back(path.substr(at, slash == std::string_view::npos ? path.npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return parts;
}

}  // namespace

TreeDigest digest_tree(const fs::path& root) {
  TreeDigest out;
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) return out;
  Walker(out).visit(root, ".");
  out.digest = digest_of_entries(out.entries);
  return out;
}

std::string digest_of_entries(std::span<const TreeEntry> entries) {
  Sha256 sha;
  std::string record;
  for (const auto& e : entries) {
    record.clear();
    record += e.path;
    record += '\0';
    record += entry_type_name(e.type);
    record += '\0';
    record += std::to_string(e.mode);
    record += '\0';
    record += e.detail;
    record += '\0';
    sha.update({reinterpret_cast<const std::uint8_t*>(record.data()), record.size()});
  }
  return hex_of(sha.finish());
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return hex_of(sha.finish());
}

namespace {

// "drwxr-xr-x", as the first ten characters of `ls -l` show a mode on every POSIX system.
std::string mode_text(char type, unsigned mode) {
  std::string out(1, type);
  const char* rwx = "rwx";
  for (int who = 0; who < 3; ++who) {
    for (int bit = 0; bit < 3; ++bit) {
      out += (mode >> (8 - who * 3 - bit)) & 1 ? rwx[bit] : '-';
    }
  }
  const bool user_x = mode & 0100, group_x = mode & 010, other_x = mode & 01;
  if (mode & 04000) out[3] = user_x ? 's' : 'S';
  if (mode & 02000) out[6] = group_x ? 's' : 'S';
  if (mode & 01000) out[9] = other_x ? 't' : 'T';
  return out;
}

}  // namespace

std::string copy_listing(std::span<const TreeEntry> entries) {
  std::vector<std::pair<std::string, const TreeEntry*>> sorted;
  for (const auto& e : entries) sorted.emplace_back(e.path == "." ? "." : "./" + e.path, &e);
  // As `LC_ALL=C sort` orders the lines `find .` prints: by their bytes.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [path, e] : sorted) {
    switch (e->type) {
      case EntryType::directory:
        out += mode_text('d', e->mode) + " " + path + "\n";
        break;
      case EntryType::file:
        out += mode_text('-', e->mode) + " " + path + "\n= " + e->detail + "\n";
        break;
      case EntryType::link:
        out += "l " + path + "\n> " + e->detail + "\n";
        break;
      case EntryType::other:
        // Nothing the copy can hold prints this line: such a tree never checks out.
        out += "? " + path + "\n";
        break;
    }
  }
  return out;
}

bool walk_order_less(std::string_view a, std::string_view b) {
  const auto pa = components(a), pb = components(b);
  return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
}

std::string_view entry_type_name(EntryType type) {
  switch (type) {
    case EntryType::directory:
      return "dir";
    case EntryType::file:
      return "file";
    case EntryType::link:
      return "link";
    case EntryType::other:
      break;
  }
  return "other";
}

bool entry_type_from_name(std::string_view name, EntryType& type) {
  for (const auto t : {EntryType::directory, EntryType::file, EntryType::link, EntryType::other}) {
    if (entry_type_name(t) == name) {
      type = t;
      return true;
    }
  }
  return false;
}

}  // namespace harmoloom
