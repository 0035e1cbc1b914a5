/*
 * Lists, settles, compares and removes file trees through descriptors, without following links at
 * the names it opens. A read has two phases: Reader::visit walks the tree depth first, adding one
 * entry per item and one job per regular file, and Reader::finish then hashes those files on
 * several threads and fills in the digests. With a Settling the walk also corrects owners,
 * attributes and modes before it records an item, so the entries describe the settled tree.
 * first_difference_at compares two such lists and relies on both being in walk order.
 */
#include "engine/root/tree_at.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/sha256.hpp"
#include "platform/unique_fd.hpp"
#include "platform/utf8.hpp"
#include "platform/xattr_names.hpp"

namespace harmoloom::root {

namespace {

// With these flags a link or a plain file under the expected name makes the open fail instead of
// leading elsewhere.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kReadSize = 256 * 1024;
constexpr unsigned kMaxHashers = 8;
// Below this many files a second thread costs more than it saves.
constexpr std::size_t kFilesPerHasher = 32;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// The names in the folder `fd`, in byte order.
Result<std::vector<std::string>> sorted_names(int fd, const std::string& shown) {
  // closedir closes the descriptor it was given, so the stream gets a duplicate and the caller
  // keeps its own. Both share one read position, which is why callers list a freshly opened
  // folder, and only once.
  const int copy = ::dup(fd);
  if (copy < 0) return Failure(os_error("Could not read " + shown + ": ", errno));
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
  if (!dir) {
    // A failed fdopendir has not taken the duplicate over, and closing it could overwrite errno,
    // so the error is saved first.
    const int err = errno;
    ::close(copy);
    return Failure(os_error("Could not read " + shown + ": ", err));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return Failure(os_error("Could not read " + shown + ": ", errno));
      break;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> link_target_at(int dir, const std::string& name, const std::string& shown) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return Failure(os_error("Could not read the link " + shown + ": ", errno));
    // readlinkat cuts a long target short without an error, so a result that fills the buffer may
    // be incomplete. A target of exactly 256 bytes is therefore read again with 512.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// A file to hash: where it is, relative to the tree's own descriptor, and what the walk saw.
struct HashJob {
  // An index into the entries rather than a pointer, because the vector may reallocate while the
  // walk adds to it.
  std::size_t entry;
  std::string path;
  dev_t dev;
  ino_t ino;
};

// Borrows the top descriptor, the settling and the known contents, which must all outlive it. Call
// visit for the tree first, then finish once, since finish moves the entries out.
class Reader {
 public:
  Reader(int top, const Settling* settling, const KnownContents& known)
      : top_(top), settling_(settling), known_(known) {}

  Result<> visit(int dir, const std::string& name, const std::string& rel) {
    const std::string shown = platform::to_utf8_lossy(rel);
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Failure(os_error("Could not read " + shown + ": ", errno));
    if (settling_) {
      // A listed companion is deleted and leaves no entry. Only a regular file qualifies: a folder
      // or link of that name stays and shows up in the result.
      if (S_ISREG(st.st_mode) && listed(settling_->companions, rel)) {
        if (::unlinkat(dir, name.c_str(), 0) != 0)
          return Failure(os_error("Could not remove " + shown + ": ", errno));
        return {};
      }
      // settle updates `st` in place, so the entry below records the mode the item has afterwards.
      if (auto settled = settle(dir, name, rel, st); !settled) return settled;
    }
    TreeEntry entry{rel, EntryType::other, static_cast<unsigned>(st.st_mode & 07777), {}};
    if (S_ISDIR(st.st_mode)) {
      entry.type = EntryType::directory;
      // The folder goes in before its children, and these follow in byte order, which gives the
      // same order on each read of the same tree.
      entries_.push_back(std::move(entry));
      platform::UniqueFd sub(::openat(dir, name.c_str(), kFolderFlags));
      if (sub.get() < 0) return Failure(os_error("Could not open " + shown + ": ", errno));
      auto names = sorted_names(sub.get(), shown);
      if (!names) return Failure(names.error());
      for (const auto& child : *names) {
        // Paths are relative to the tree: below the top "." a child is just "Contents", and one
        // level down it becomes "Contents/Info.plist".
        if (auto ok = visit(sub.get(), child, rel == "." ? child : rel + "/" + child); !ok)
          return ok;
      }
      return {};
    }
    if (S_ISLNK(st.st_mode)) {
      entry.type = EntryType::link;
      auto target = link_target_at(dir, name, shown);
      if (!target) return Failure(target.error());
      entry.detail = std::move(*target);
    } else if (S_ISREG(st.st_mode)) {
      entry.type = EntryType::file;
      // The job is made before the entry is pushed, so the current size is the index the entry is
      // about to get.
      jobs_.push_back({entries_.size(), rel, st.st_dev, st.st_ino});
    }
    entries_.push_back(std::move(entry));
    return {};
  }

  Result<std::vector<TreeEntry>> finish() {
    if (auto hashed = hash_all(); !hashed) return Failure(hashed.error());
    return std::move(entries_);
  }

 private:
  // Matches the whole relative path, byte for byte; the tree's top is listed as ".".
  static bool listed(const std::vector<std::string>& paths, const std::string& rel) {
    return std::find(paths.begin(), paths.end(), rel) != paths.end();
  }

  // Brings one item to the wanted state: owner first, then attributes, then mode. `st` is read
  // again after the first two and holds the final mode on return.
  Result<> settle(int dir, const std::string& name, const std::string& rel, struct stat& st) {
    const std::string shown = platform::to_utf8_lossy(rel);
    if ((st.st_uid != settling_->uid || st.st_gid != settling_->gid) &&
        ::fchownat(dir, name.c_str(), settling_->uid, settling_->gid, AT_SYMLINK_NOFOLLOW) != 0)
      return Failure(os_error("Could not make " + shown + " the administrator's: ", errno));
    // A link gets only its owner set; its target is not touched.
    if (S_ISLNK(st.st_mode)) return {};
    if (!settling_->attributes_removed.empty()) {
      // O_NONBLOCK keeps the open from waiting for a writer if the item is a named pipe.
      platform::UniqueFd item(
          ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (item.get() < 0) return Failure(os_error("Could not open " + shown + ": ", errno));
      for (const auto& attribute : settling_->attributes_removed) {
        if (!platform::remove_attribute(item.get(), attribute))
          return Failure(os_error("Could not clear " + attribute + " of " + shown + ": ", errno));
      }
    }
    // A change of owner may itself clear these bits; what counts is what the item holds now.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Failure(os_error("Could not read " + shown + ": ", errno));
    // Drops set-user-ID and set-group-ID and keeps the other bits, so 04755 becomes 0755.
    mode_t mode = st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    // These folders get a fixed mode whatever they had, so 0700 becomes 0755 as well.
    if (S_ISDIR(st.st_mode) && listed(settling_->unlisted_folders, rel)) mode = 0755;
    if (mode != (st.st_mode & 07777)) {
      if (::fchmodat(dir, name.c_str(), mode, 0) != 0)
        return Failure(os_error("Could not set the mode of " + shown + ": ", errno));
      // Keeps the file type bits, which visit still tests, and replaces only the permission bits.
      st.st_mode = (st.st_mode & ~static_cast<mode_t>(07777)) | mode;
    }
    return {};
  }

  // Threads claim jobs through the shared counter, so each job goes to one thread. Each writes
  // only the entry of its own job and the vector does not grow here, so results need no lock.
  Result<> hash_all() {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    // One slot is enough, as only the first failure is kept; without jobs nothing can fail.
    std::vector<Error> errors(jobs_.size() ? 1 : 0);
    std::mutex error_lock;
    auto work = [&] {
      Sha256 sha;
      std::vector<std::uint8_t> buffer(kReadSize);
      for (std::size_t i = next++; i < jobs_.size() && !failed; i = next++) {
        auto digest = hash_one(jobs_[i], sha, buffer);
        if (!digest) {
          std::lock_guard hold(error_lock);
          // The exchange lets only the first failing thread store its error; the others stop at
          // their next check of `failed`.
          if (!failed.exchange(true)) errors[0] = digest.error();
          continue;
        }
        entries_[jobs_[i].entry].detail = std::move(*digest);
      }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The count includes this thread. With 100 files and 6 cores it is min(6, 8, 131 / 32 = 4) =
    // 4, so three helpers start; up to 32 files are hashed here alone.
    const auto wanted = std::min<std::size_t>(
        {cores, kMaxHashers, (jobs_.size() + kFilesPerHasher - 1) / kFilesPerHasher});
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < wanted; ++i) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer helpers: this thread hashes the rest
      }
    }
    work();
    // The helpers use this function's locals by reference, so they must end before it returns;
    // joining also makes the stored error and digests visible here.
    for (auto& helper : helpers) helper.join();
    if (failed) return Failure(errors[0]);
    return {};
  }

  Result<std::string> hash_one(const HashJob& job, Sha256& sha, std::vector<std::uint8_t>& buffer) {
    const std::string shown = platform::to_utf8_lossy(job.path);
    // O_NOFOLLOW covers only the last part of the path. If a folder above was replaced and the
    // path now leads to another file, the device and inode check on the open descriptor notices
    // it.
    platform::UniqueFd fd(
        ::openat(top_, job.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return Failure(os_error("Could not read " + shown + ": ", errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
      return Failure(os_error("Could not read " + shown + ": ", errno));
    // What the walk saw, and nothing put in its place since.
    if (st.st_dev != job.dev || st.st_ino != job.ino)
      return Failure(Error(ErrorKind::copy_failed, shown + " changed while it was read."));
#ifdef POSIX_FADV_SEQUENTIAL
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    // Equal size is a cheap first test; on a mismatch the file goes straight to hashing.
    if (const auto known = known_.find(job.path);
        known != known_.end() &&
        static_cast<std::uint64_t>(st.st_size) == known->second.bytes.size()) {
      auto same = holds_exactly(fd.get(), known->second.bytes, buffer);
      if (!same) return Failure(os_error("Could not read " + shown + ": ", same.error().code));
      if (*same) return known->second.digest;
      // Anything else is hashed from its start, as if nothing were known.
      if (::lseek(fd.get(), 0, SEEK_SET) != 0)
        return Failure(os_error("Could not read " + shown + ": ", errno));
    }
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return Failure(os_error("Could not read " + shown + ": ", errno));
      }
      sha.update({buffer.data(), static_cast<std::size_t>(n)});
    }
    return hex_of(sha.finish());
  }

  // Whether the file holds `bytes` and nothing more, reading it once: comparing costs a fraction
  // of hashing, which matters for the large files makers ship.
  static platform::OsResult<bool> holds_exactly(int fd, std::span<const std::uint8_t> bytes,
                                                std::vector<std::uint8_t>& buffer) {
    std::size_t at = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      // Reaching the end is a match only if all expected bytes were seen; a file that ends early
      // is not one.
      if (n == 0) return at == bytes.size();
      if (n < 0) {
        if (errno == EINTR) continue;
        return platform::os_failure(errno);
      }
      const auto got = static_cast<std::size_t>(n);
      // The length is tested before memcmp, which would otherwise read past `bytes`. With 10 bytes
      // expected, 8 matched and 4 more read, 4 > 2 ends the comparison.
      if (got > bytes.size() - at || std::memcmp(buffer.data(), bytes.data() + at, got) != 0)
        return false;
      at += got;
    }
  }

  int top_;
  const Settling* settling_;
  const KnownContents& known_;
  std::vector<TreeEntry> entries_;
  std::vector<HashJob> jobs_;
};

// Shared by both public readers; a null `settling` means the tree is read and left unchanged.
Result<std::vector<TreeEntry>> read_at(int dir, const std::string& name, const Settling* settling,
                                       const KnownContents& known) {
  // The files are opened by their paths below the tree's own descriptor, each checked to be what
  // the walk saw.
  platform::UniqueFd top(::openat(dir, name.c_str(), kFolderFlags));
  // ENOTDIR and ELOOP mean that the name is a file, a link or another non-folder. It yields a
  // single "." entry with no detail, and is not settled even when a settling was given.
  if (top.get() < 0) {
    if (errno != ENOTDIR && errno != ELOOP)
      return Failure(os_error("Could not open " + platform::to_utf8_lossy(name) + ": ", errno));
    // Not a folder: what it is, which no bundle's list holds (a file's bytes are not read).
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Failure(os_error("Could not read " + platform::to_utf8_lossy(name) + ": ", errno));
    TreeEntry entry{".",
                    S_ISLNK(st.st_mode)   ? EntryType::link
                    : S_ISREG(st.st_mode) ? EntryType::file
                                          : EntryType::other,
                    static_cast<unsigned>(st.st_mode & 07777),
                    {}};
    return std::vector<TreeEntry>{std::move(entry)};
  }
  Reader reader(top.get(), settling, known);
  // The tree itself by its name in its folder: "." is then its own path for the hashing.
  if (auto ok = reader.visit(dir, name, "."); !ok) return Failure(ok.error());
  return reader.finish();
}

}  // namespace

// Tries a plain unlink first, so files and links go without being opened. A folder is emptied from
// the bottom up and then removed; a name that is already gone counts as removed. A failure part
// way leaves the remaining items in place.
Result<> remove_tree_at(int dir, const std::string& name) {
  const std::string shown = platform::to_utf8_lossy(name);
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  // Systems differ in the error for unlinking a folder: Linux gives EISDIR, POSIX names EPERM.
  // Other errors are final.
  if (errno != EISDIR && errno != EPERM && errno != ENOTEMPTY)
    return Failure(os_error("Could not remove " + shown + ": ", errno));
  platform::UniqueFd sub(::openat(dir, name.c_str(), kFolderFlags));
  if (sub.get() < 0) {
    if (errno == ENOENT) return {};
    return Failure(os_error("Could not remove " + shown + ": ", errno));
  }
  auto names = sorted_names(sub.get(), shown);
  if (!names) return Failure(names.error());
  for (const auto& child : *names) {
    if (auto removed = remove_tree_at(sub.get(), child); !removed) return removed;
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return Failure(os_error("Could not remove " + shown + ": ", errno));
  return {};
}

Result<std::vector<TreeEntry>> settle_and_read_at(int dir, const std::string& name,
                                                  const Settling& settling,
                                                  const KnownContents& known) {
  return read_at(dir, name, &settling, known);
}

Result<std::vector<TreeEntry>> read_tree_at(int dir, const std::string& name) {
  // The empty known contents last until read_at returns, which covers the Reader's reference to
  // them; each file is hashed in full.
  return read_at(dir, name, nullptr, {});
}

// Returns the path of the first item that is missing, extra or different, or nothing when the
// lists agree. Both lists must be in walk order.
std::optional<std::string> first_difference_at(std::span<const TreeEntry> expected,
                                               std::span<const TreeEntry> found) {
  const std::size_t n = std::min(expected.size(), found.size());
  for (std::size_t i = 0; i < n; ++i) {
    const TreeEntry& e = expected[i];
    const TreeEntry& f = found[i];
    // Permission bits of links vary between systems and are not compared.
    const bool mode_matters = e.type != EntryType::link;
    // The path that sorts first is the one the other list lacks: with "a", "c" expected and "a",
    // "b", "c" found, position 1 compares "c" with "b" and reports the extra "b".
    if (e.path != f.path) return walk_order_less(e.path, f.path) ? e.path : f.path;
    if (e.type != f.type || e.detail != f.detail || (mode_matters && e.mode != f.mode))
      return e.path;
  }
  // Here the shorter list is a prefix of the longer, so index n is the first item only the longer
  // one has.
  if (expected.size() != found.size())
    return expected.size() > n ? expected[n].path : found[n].path;
  return std::nullopt;
}

}  // namespace harmoloom::root
