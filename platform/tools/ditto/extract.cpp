// `ditto -x -k`: unpacks a ZIP archive with libarchive and applies AppleDouble companions
// ("._NAME" beside the item, or under "__MACOSX/") to their items as extended attributes.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ditto.hpp"
#include "platform/appledouble.hpp"
#include "platform/xattrs.hpp"

namespace ditto {

namespace {

// libarchive reports "not this format" with this errno on Linux (it keeps the name private).
constexpr int kFileFormatErrno = EILSEQ;
constexpr std::string_view kSequestered = "__MACOSX/";
// Companions are held in memory until every item is in place; larger ones are unpacked as files.
constexpr la_int64_t kMaxCompanionSize = 64 * 1024 * 1024;

struct ArchiveReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ReadArchive = std::unique_ptr<archive, ArchiveReadDeleter>;
using WriteArchive = std::unique_ptr<archive, ArchiveWriteDeleter>;
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Companion {
  Entry entry;
  std::vector<std::uint8_t> data;
  std::string item;  // the item's path, relative to the destination
};

std::string error_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// The item a companion entry describes, or nothing when the entry is no companion by its name.
std::optional<std::string> companion_item(std::string_view name) {
  if (name.starts_with(kSequestered)) name.remove_prefix(kSequestered.size());
  const auto slash = name.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? "" : name.substr(0, slash + 1);
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (base.size() <= 2 || !base.starts_with("._")) return std::nullopt;
  return std::string(folder) + std::string(base.substr(2));
}

// Opens the folder that holds `item` (relative to the working folder) without following any
// link on the way, so that a companion can never reach outside the destination. Returns the
// folder and the item's last component.
std::optional<std::pair<Fd, std::string>> open_item_parent(const std::string& item) {
  std::vector<std::string> parts;
  for (const auto& part : std::filesystem::path(item)) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    if (s == ".." || s == "/") return std::nullopt;
    parts.push_back(s);
  }
  if (parts.empty()) return std::nullopt;
  Fd folder(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::nullopt;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next(openat(folder.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return std::nullopt;
    folder = std::move(next);
  }
  struct stat st;
  if (fstatat(folder.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return std::make_pair(std::move(folder), parts.back());
}

// Applies a companion to its item. Returns false (nothing applied) when the companion is not
// valid AppleDouble or its item is missing; then it is unpacked as an ordinary file.
bool try_apply(const Companion& companion, int& status) {
  if (!platform::appledouble::has_signature(companion.data)) return false;
  auto metadata = platform::appledouble::parse(companion.data);
  if (!metadata) return false;
  auto parent = open_item_parent(companion.item);
  if (!parent) return false;
  struct stat st;
  fstatat(parent->first.get(), parent->second.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  // The attribute calls take a path; going through the open folder keeps every earlier
  // component fixed, and the l*xattr calls never follow the last one.
  const std::string path =
      "/proc/self/fd/" + std::to_string(parent->first.get()) + "/" + parent->second;
  for (const auto& attribute : platform::appledouble::to_attributes(*metadata)) {
    const int err = platform::write_xattr(path, attribute.name, attribute.value);
    if (err == 0) continue;
    // Linux keeps no user attributes on symbolic links; the link itself is restored exactly.
    if (S_ISLNK(st.st_mode) && (err == EPERM || err == ENOTSUP)) continue;
    report(companion.item + ": " + std::strerror(err));
    status = 1;
    return true;
  }
  return true;
}

class Unpacker {
 public:
  Unpacker() : reader_(archive_read_new()), writer_(archive_write_disk_new()) {}

  int run(const std::string& archive_path, const std::string& destination) {
    if (!reader_ || !writer_) {
      report("out of memory");
      return 1;
    }
    archive_read_support_format_zip(reader_.get());
    if (archive_read_open_filename(reader_.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
      return open_failure(archive_path);
    }
    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (ec || chdir(destination.c_str()) != 0) {
      report(destination + ": " + (ec ? ec.message() : std::strerror(errno)));
      return 1;
    }
    archive_write_disk_set_options(
        writer_.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                           ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_PERM |
                           ARCHIVE_EXTRACT_TIME);
    archive_write_disk_set_standard_lookup(writer_.get());

    int status = unpack_entries();
    if (status == 0) status = apply_companions();
    // Closing sets the folders' final modes and times, after everything inside them is done.
    if (archive_write_close(writer_.get()) != ARCHIVE_OK && status == 0) {
      report(error_text(writer_.get()));
      status = 1;
    }
    return status;
  }

 private:
  int open_failure(const std::string& archive_path) {
    const int err = archive_errno(reader_.get());
    if (err == kFileFormatErrno || err == 0) {
      report("Couldn't read pkzip signature.");
    } else {
      report(archive_path + ": " + std::strerror(err));
    }
    return 1;
  }

  int unpack_entries() {
    archive_entry* entry = nullptr;
    for (std::size_t index = 0;; ++index) {
      const int r = archive_read_next_header(reader_.get(), &entry);
      if (r == ARCHIVE_EOF) return 0;
      if (r < ARCHIVE_WARN) {
        if (index == 0 && archive_errno(reader_.get()) == kFileFormatErrno) {
          report("Couldn't read pkzip signature.");
        } else {
          report("Couldn't read pkzip local header: " + error_text(reader_.get()));
        }
        return 1;
      }
      const char* raw_name = archive_entry_pathname(entry);
      const std::string name = raw_name ? raw_name : "";
      const bool regular = archive_entry_filetype(entry) == AE_IFREG;
      if (name.starts_with(kSequestered) && archive_entry_filetype(entry) == AE_IFDIR) {
        continue;  // the sequestered tree appears only if something in it is no companion
      }
      auto item = companion_item(name);
      if (item && regular && archive_entry_size(entry) <= kMaxCompanionSize) {
        if (!hold_companion(entry, std::move(*item))) return 1;
        continue;
      }
      if (write_entry(entry, nullptr) != 0) return 1;
    }
  }

  bool hold_companion(archive_entry* entry, std::string item) {
    Companion companion{Entry(archive_entry_clone(entry)), {}, std::move(item)};
    char buffer[64 * 1024];
    for (;;) {
      const la_ssize_t n = archive_read_data(reader_.get(), buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        report(std::string(archive_entry_pathname(entry)) + ": " + error_text(reader_.get()));
        return false;
      }
      companion.data.insert(companion.data.end(), buffer, buffer + n);
      if (static_cast<la_int64_t>(companion.data.size()) > kMaxCompanionSize) {
        report(std::string(archive_entry_pathname(entry)) + ": companion too large");
        return false;
      }
    }
    companions_.push_back(std::move(companion));
    return true;
  }

  // Writes one entry to disk; its data comes from the archive, or from `held` when given.
  int write_entry(archive_entry* entry, const std::vector<std::uint8_t>* held) {
    const std::string name = archive_entry_pathname(entry);
    const int r = archive_write_header(writer_.get(), entry);
    if (r < ARCHIVE_WARN) {
      report(name + ": " + error_text(writer_.get()));
      return 1;
    }
    if (held) {
      if (!held->empty() &&
          archive_write_data(writer_.get(), held->data(), held->size()) < 0) {
        report(name + ": " + error_text(writer_.get()));
        return 1;
      }
    } else if (archive_entry_size(entry) > 0 || archive_entry_filetype(entry) == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int rr = archive_read_data_block(reader_.get(), &block, &size, &offset);
        if (rr == ARCHIVE_EOF) break;
        if (rr < ARCHIVE_WARN) {
          report(name + ": " + error_text(reader_.get()));
          return 1;
        }
        // A failed write (a full disk) comes back as a mere warning: it must fail the unpack,
        // or a truncated file would pass for a good one.
        if (archive_write_data_block(writer_.get(), block, size, offset) != ARCHIVE_OK) {
          report(name + ": " + error_text(writer_.get()));
          return 1;
        }
      }
    }
    // Likewise a mode or time that could not be restored: it would break the code signature.
    if (archive_write_finish_entry(writer_.get()) != ARCHIVE_OK) {
      report(name + ": " + error_text(writer_.get()));
      return 1;
    }
    return 0;
  }

  int apply_companions() {
    int status = 0;
    for (auto& companion : companions_) {
      if (try_apply(companion, status)) {
        if (status != 0) return status;
        continue;
      }
      if (write_entry(companion.entry.get(), &companion.data) != 0) return 1;
    }
    return status;
  }

  ReadArchive reader_;
  WriteArchive writer_;
  std::vector<Companion> companions_;
};

}  // namespace

int extract_zip(const std::string& archive, const std::string& destination) {
  return Unpacker().run(archive, destination);
}

}  // namespace ditto
