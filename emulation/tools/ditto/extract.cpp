// `ditto -x -k`: unpacks a ZIP archive with libarchive and applies AppleDouble companions
// ("._NAME" beside the item, or under "__MACOSX/") to their items as extended attributes.
//
// Inflating is nearly all of the work, so a large archive is unpacked by several workers, each
// with its own reader and writer on the same file. Entries are shared out by their first path
// component: everything that could meet on disk (an item, its folders, a link in its way, a later
// entry of the same name) is then handled by one worker in archive order, as a single pass would.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ditto.hpp"
#include "emulation/appledouble.hpp"
#include "emulation/deflate64.hpp"
#include "emulation/xattrs.hpp"
#include "emulation/zip_directory.hpp"
#include "platform/archive_names.hpp"
#include "platform/block_file.hpp"
#include "platform/unique_fd.hpp"

namespace ditto {

namespace {

using platform::Failure;
using platform::Result;

// libarchive reports "not this format" with this errno on Linux (it keeps the name private).
constexpr int kFileFormatErrno = EILSEQ;
constexpr std::string_view kSequestered = "__MACOSX/";
// Companions are held in memory until every item is in place; larger ones are unpacked as files.
constexpr la_int64_t kMaxCompanionSize = 64 * 1024 * 1024;
// Below this size the extra readers cost more than they save.
constexpr std::uintmax_t kParallelMinimum = 2 * 1024 * 1024;
constexpr unsigned kMaxWorkers = 4;
// Each worker is to get at least this fraction of the work.
constexpr std::uint64_t kShareDivisor = 8;
// What an entry costs beyond its data (headers, creating the file, setting its metadata), in bytes
// of data, for sharing out the work.
constexpr std::uint64_t kEntryWeight = 16 * 1024;
constexpr std::size_t kReadBlock = 256 * 1024;
constexpr std::size_t kNoFailure = std::numeric_limits<std::size_t>::max();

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

struct Companion {
  std::size_t index;  // the entry's place in the archive
  Entry entry;
  std::vector<std::uint8_t> data;
  std::string item;  // the item's path, relative to the destination
  std::string name;  // its own, as read
};

// Which worker handles each entry, by the entry's place in the archive.
struct Plan {
  std::vector<unsigned> owner;
  std::vector<std::size_t> last;  // each worker's last entry
  unsigned workers = 1;
};

// libarchive's text; some of its messages end in a line feed of their own.
std::string error_text(archive* a) {
  const char* text = archive_error_string(a);
  std::string out = text ? text : "unknown error";
  while (out.ends_with('\n')) out.pop_back();
  return out;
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

// The first component an entry's path has on disk ("./a//b" and "a/" both land under "a").
std::string_view first_component(std::string_view name) {
  for (;;) {
    while (name.starts_with('/')) name.remove_prefix(1);
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part != "." || slash == std::string_view::npos) return part;
    name.remove_prefix(slash + 1);
  }
}

// Opens the folder that holds `item` (relative to the working folder) without following any
// link on the way, so that a companion can never reach outside the destination. Returns the
// folder and the item's last component.
std::optional<std::pair<platform::UniqueFd, std::string>> open_item_parent(
    const std::string& item) {
  std::vector<std::string> parts;
  for (const auto& part : std::filesystem::path(item)) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    if (s == ".." || s == "/") return std::nullopt;
    parts.push_back(s);
  }
  if (parts.empty()) return std::nullopt;
  platform::UniqueFd folder(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::nullopt;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    platform::UniqueFd next(
        openat(folder.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return std::nullopt;
    folder = std::move(next);
  }
  struct stat st;
  if (fstatat(folder.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  return std::make_pair(std::move(folder), parts.back());
}

// Applies a companion to its item. Gives false (nothing applied) when the companion is not valid
// AppleDouble or its item is missing; then it is unpacked as an ordinary file.
Result<bool> try_apply(const Companion& companion) {
  if (!emulation::appledouble::has_signature(companion.data)) return false;
  auto metadata = emulation::appledouble::parse(companion.data);
  if (!metadata) return false;
  auto parent = open_item_parent(companion.item);
  if (!parent) return false;
  struct stat st;
  fstatat(parent->first.get(), parent->second.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  // The attribute calls take a path; going through the open folder keeps every earlier
  // component fixed, and the l*xattr calls never follow the last one.
  const std::string path =
      "/proc/self/fd/" + std::to_string(parent->first.get()) + "/" + parent->second;
  for (const auto& attribute : emulation::appledouble::to_attributes(*metadata)) {
    auto written = emulation::write_xattr(path, attribute.name, attribute.value);
    if (written) continue;
    const int err = written.error().code;
    // Linux keeps no user attributes on symbolic links; the link itself is restored exactly.
    if (S_ISLNK(st.st_mode) && (err == EPERM || err == ENOTSUP)) continue;
    return Failure(companion.item + ": " + std::strerror(err));
  }
  return true;
}

// Shares the entries out, or nothing when one pass is the better way: a small archive, one core,
// work that cannot be shared out fairly, or anything unusual (an unreadable header, a hard link)
// that one pass reports and handles exactly as it always has.
std::optional<Plan> make_plan(const std::string& archive_path) {
  const unsigned cores = std::thread::hardware_concurrency();
  std::error_code ec;
  const auto size = std::filesystem::file_size(archive_path, ec);
  if (cores < 2 || ec || size < kParallelMinimum) return std::nullopt;

  ReadArchive reader(archive_read_new());
  if (!reader) return std::nullopt;
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), kReadBlock) != ARCHIVE_OK) {
    return std::nullopt;
  }
  std::map<std::string, std::pair<std::uint64_t, std::vector<std::size_t>>> groups;
  std::size_t count = 0;
  archive_entry* entry = nullptr;
  for (;; ++count) {
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK || archive_entry_hardlink(entry)) return std::nullopt;
    const auto name = platform::archive_name_utf8(archive_entry_pathname_utf8(entry),
                                                  archive_entry_pathname(entry));
    // A name that cannot be read fails the unpack where one pass would meet it.
    if (!name) return std::nullopt;
    auto& group = groups[std::string(first_component(*name))];
    group.first += kEntryWeight +
                   static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    group.second.push_back(count);
  }
  std::uint64_t total = 0;
  for (const auto& [key, group] : groups) total += group.first;
  std::vector<const std::pair<std::uint64_t, std::vector<std::size_t>>*> order;
  for (const auto& [key, group] : groups) order.push_back(&group);
  std::stable_sort(order.begin(), order.end(),
                   [](auto* a, auto* b) { return a->first > b->first; });

  // Largest first, each to the least loaded worker; as many workers as each still gets a real
  // share (every reader walks the headers up to its last entry, and each header costs a turn at a
  // lock). Inflating is all processor work and a group cannot be split, so the count is not held
  // to the cores: three equal groups on three workers share two cores evenly.
  for (auto workers = static_cast<unsigned>(std::min<std::size_t>(groups.size(), kMaxWorkers));
       workers >= 2; --workers) {
    Plan plan;
    plan.workers = workers;
    plan.owner.assign(count, 0);
    plan.last.assign(workers, 0);
    std::vector<std::uint64_t> load(workers, 0);
    for (const auto* group : order) {
      const auto lightest =
          static_cast<unsigned>(std::min_element(load.begin(), load.end()) - load.begin());
      load[lightest] += group->first;
      for (const auto index : group->second) plan.owner[index] = lightest;
      plan.last[lightest] = std::max(plan.last[lightest], group->second.back());
    }
    if (*std::min_element(load.begin(), load.end()) * kShareDivisor >= total) return plan;
  }
  return std::nullopt;
}

// Unpacks its share of the entries with a reader and a writer of its own; companions are only
// collected. The writer stays open after the pass: closing it sets the final modes and times of
// the folders it made, which must wait until everything inside them is written.
class Worker {
 public:
  Worker(unsigned number, const Plan* plan, std::atomic<std::size_t>& first_failure,
         std::mutex& creating)
      : number_(number),
        plan_(plan),
        first_failure_(first_failure),
        creating_(creating),
        writer_(archive_write_disk_new()) {
    if (!writer_) return;
    archive_write_disk_set_options(writer_.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                      ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                      ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                                      ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);
    archive_write_disk_set_standard_lookup(writer_.get());
  }

  bool has_writer() const { return writer_ != nullptr; }
  void use(ReadArchive reader) { reader_ = std::move(reader); }
  // The place in the archive of the entry this worker failed on (kNoFailure: none), and why.
  std::size_t failed_at() const { return failed_at_; }
  const std::string& failure_text() const { return failure_text_; }
  std::vector<Companion>& companions() { return companions_; }

  // Reads the first header, and with it the archive's directory. Reading a directory converts
  // every entry's time with mktime, which holds a process-wide lock: done on one thread before
  // the workers start, the readers do not queue for it.
  void read_first_header() {
    first_header_ = archive_read_next_header(reader_.get(), &first_entry_);
  }

  void unpack_entries() {
    archive_entry* entry = nullptr;
    for (std::size_t index = 0;; ++index) {
      // Another worker failed earlier in the archive: a single pass would have stopped there.
      if (first_failure_.load(std::memory_order_relaxed) < index) return;
      if (plan_ && index > plan_->last[number_]) return;
      int r = ARCHIVE_OK;
      if (index == 0 && first_header_) {
        r = *first_header_;
        entry = first_entry_;
      } else {
        r = archive_read_next_header(reader_.get(), &entry);
      }
      if (r == ARCHIVE_EOF) return;
      if (r < ARCHIVE_WARN) {
        if (index == 0 && archive_errno(reader_.get()) == kFileFormatErrno) {
          record(index, "Couldn't read pkzip signature.");
        } else {
          record(index, "Couldn't read pkzip local header: " + error_text(reader_.get()));
        }
        return;
      }
      if (plan_ && (index >= plan_->owner.size() || plan_->owner[index] != number_)) continue;
      const auto read_name = platform::archive_name_utf8(archive_entry_pathname_utf8(entry),
                                                         archive_entry_pathname(entry));
      if (!read_name) {
        // The stored bytes lead, as in every message about an entry, when libarchive kept them.
        const char* stored = archive_entry_pathname(entry);
        record(index, (stored ? std::string(stored) + ": " : "") + "entry " +
                          std::to_string(index) + ": " +
                          std::string(platform::kUnreadableArchiveName));
        return;
      }
      const std::string name(*read_name);
      const bool regular = archive_entry_filetype(entry) == AE_IFREG;
      if (name.starts_with(kSequestered) && archive_entry_filetype(entry) == AE_IFDIR) {
        continue;  // the sequestered tree appears only if something in it is no companion
      }
      auto item = companion_item(name);
      Result<> done;
      if (item && regular && archive_entry_size(entry) <= kMaxCompanionSize) {
        done = hold_companion(index, entry, name, std::move(*item));
      } else {
        done = write_entry(entry, name, nullptr);
      }
      if (!done) {
        record(index, std::move(done.error()));
        return;
      }
    }
  }

  // Writes one entry, called `name` in messages, to disk; its data comes from the archive, or
  // from `held` when given.
  Result<> write_entry(archive_entry* entry, const std::string& name,
                       const std::vector<std::uint8_t>* held) {
    int r = ARCHIVE_OK;
    {
      // The writer sets the process's umask to 0 and back around every item it creates, and
      // makes missing folders with the mode it read then: no other item may be created meanwhile.
      const std::lock_guard lock(creating_);
      r = archive_write_header(writer_.get(), entry);
    }
    if (r < ARCHIVE_WARN) return Failure(name + ": " + error_text(writer_.get()));
    if (held) {
      if (!held->empty() && archive_write_data(writer_.get(), held->data(), held->size()) < 0) {
        return Failure(name + ": " + error_text(writer_.get()));
      }
    } else if (archive_entry_size(entry) > 0 || archive_entry_filetype(entry) == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int rr = archive_read_data_block(reader_.get(), &block, &size, &offset);
        if (rr == ARCHIVE_EOF) break;
        // The checks at an entry's end (its CRC, its size) come back as mere warnings: a damaged
        // file must fail the unpack rather than pass for a good one.
        if (rr != ARCHIVE_OK) return Failure(name + ": " + error_text(reader_.get()));
        // A failed write (a full disk) comes back as a mere warning: it must fail the unpack,
        // or a truncated file would pass for a good one.
        if (archive_write_data_block(writer_.get(), block, size, offset) != ARCHIVE_OK) {
          return Failure(name + ": " + error_text(writer_.get()));
        }
      }
    }
    // Likewise a mode or time that could not be restored: it would break the code signature.
    if (archive_write_finish_entry(writer_.get()) != ARCHIVE_OK) {
      return Failure(name + ": " + error_text(writer_.get()));
    }
    return {};
  }

  Result<> close_writer() {
    if (archive_write_close(writer_.get()) == ARCHIVE_OK) return {};
    return Failure(error_text(writer_.get()));
  }

 private:
  Result<> hold_companion(std::size_t index, archive_entry* entry, const std::string& name,
                          std::string item) {
    Companion companion{index, Entry(archive_entry_clone(entry)), {}, std::move(item), name};
    char buffer[64 * 1024];
    for (;;) {
      const la_ssize_t n = archive_read_data(reader_.get(), buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) return Failure(name + ": " + error_text(reader_.get()));
      companion.data.insert(companion.data.end(), buffer, buffer + n);
      if (static_cast<la_int64_t>(companion.data.size()) > kMaxCompanionSize) {
        return Failure(name + ": companion too large");
      }
    }
    companions_.push_back(std::move(companion));
    return {};
  }

  void record(std::size_t index, std::string text) {
    failed_at_ = index;
    failure_text_ = std::move(text);
    std::size_t seen = first_failure_.load();
    while (index < seen && !first_failure_.compare_exchange_weak(seen, index)) {
    }
  }

  unsigned number_;
  const Plan* plan_;
  std::atomic<std::size_t>& first_failure_;
  std::mutex& creating_;
  ReadArchive reader_;
  WriteArchive writer_;
  std::vector<Companion> companions_;
  std::size_t failed_at_ = kNoFailure;
  std::string failure_text_;
  std::optional<int> first_header_;
  archive_entry* first_entry_ = nullptr;
};

struct Unmapper {
  std::size_t size;
  void operator()(void* at) const { munmap(at, size); }
};

// An unnamed file in the destination folder, gone with its last descriptor.
platform::OsResult<platform::UniqueFd> unnamed_file(const std::string& folder) {
  platform::UniqueFd fd(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() >= 0) return fd;
  // File systems without unnamed files: a named one, unlinked at once.
  std::string name = folder + "/.ditto-XXXXXX";
  fd = platform::UniqueFd(mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return platform::os_failure(errno);
  unlink(name.c_str());
  return fd;
}

// libarchive cannot inflate Deflate64 entries: an archive with any is read through a copy with
// those entries stored, in the destination folder. Nothing is made for any other archive, nor for
// one that cannot even be read here; the readers then report on it as usual.
Result<std::optional<platform::UniqueFd>> stored_copy(const std::string& archive_path,
                                                      const std::string& destination) {
  platform::UniqueFd in(open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (in.get() < 0 || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in.get(), 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  const std::unique_ptr<void, Unmapper> mapping(mapped, Unmapper{size});
  const std::span<const std::uint8_t> zip(static_cast<const std::uint8_t*>(mapped), size);
  auto directory = emulation::read_zip_directory(zip);
  if (!directory || !emulation::has_deflate64_entries(*directory)) return std::nullopt;

  auto stored = emulation::store_deflate64_entries(zip, *directory);
  if (!stored) {
    const auto& [entry, reason] = stored.error();
    return Failure(entry.empty() ? reason : entry + ": " + reason);
  }
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) return Failure(destination + ": " + ec.message());
  auto file = unnamed_file(destination);
  if (!file) return Failure(destination + ": " + std::strerror(file.error().code));
  if (auto written = platform::write_all(file->get(), *stored); !written) {
    return Failure(destination + ": " + std::strerror(written.error().code));
  }
  return std::optional<platform::UniqueFd>(std::move(*file));
}

platform::Failure open_failure(archive* reader, const std::string& archive_path) {
  const int err = archive_errno(reader);
  if (err == kFileFormatErrno || err == 0) return Failure("Couldn't read pkzip signature.");
  return Failure(archive_path + ": " + std::strerror(err));
}

Result<> unpack(const std::string& given_archive, const std::string& destination) {
  const platform::Utf8ArchiveNames utf8_names;
  auto copy = stored_copy(given_archive, destination);
  if (!copy) return Failure(std::move(copy.error()));
  // Each reader opens the copy anew through its descriptor's name.
  const std::string archive_path =
      *copy ? "/proc/self/fd/" + std::to_string((*copy)->get()) : given_archive;
  const auto plan = make_plan(archive_path);
  const unsigned count = plan ? plan->workers : 1;
  std::atomic<std::size_t> first_failure{kNoFailure};
  std::mutex creating;
  // Made here, before any thread starts: making a writer briefly changes the process's umask.
  std::vector<std::unique_ptr<Worker>> workers;
  for (unsigned i = 0; i < count; ++i) {
    workers.push_back(
        std::make_unique<Worker>(i, plan ? &*plan : nullptr, first_failure, creating));
    ReadArchive reader(archive_read_new());
    if (!reader || !workers.back()->has_writer()) return Failure("out of memory");
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), kReadBlock) != ARCHIVE_OK) {
      return open_failure(reader.get(), archive_path);
    }
    workers.back()->use(std::move(reader));
  }
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec || chdir(destination.c_str()) != 0) {
    return Failure(destination + ": " + (ec ? ec.message() : std::strerror(errno)));
  }

  if (count == 1) {
    workers[0]->unpack_entries();
  } else {
    for (auto& worker : workers) worker->read_first_header();
    std::vector<std::jthread> threads;
    for (auto& worker : workers) {
      try {
        threads.emplace_back([&worker] {
          const platform::Utf8ArchiveNames utf8_names;
          worker->unpack_entries();
        });
      } catch (const std::system_error&) {
        worker->unpack_entries();  // no thread to be had: this one does the share itself
      }
    }
  }

  const Worker* failed = workers[0].get();
  for (const auto& worker : workers) {
    if (worker->failed_at() < failed->failed_at()) failed = worker.get();
  }
  Result<> outcome;
  if (failed->failed_at() != kNoFailure) outcome = Failure(failed->failure_text());
  if (outcome) {
    // Companions apply in archive order once every item exists; those that cannot apply are
    // written as files by the first worker's writer, still before any folder gets its time.
    std::vector<Companion> companions;
    for (auto& worker : workers) {
      std::move(worker->companions().begin(), worker->companions().end(),
                std::back_inserter(companions));
    }
    std::sort(companions.begin(), companions.end(),
              [](const Companion& a, const Companion& b) { return a.index < b.index; });
    for (auto& companion : companions) {
      auto applied = try_apply(companion);
      if (!applied) {
        outcome = Failure(std::move(applied.error()));
        break;
      }
      if (*applied) continue;
      if (auto written =
              workers[0]->write_entry(companion.entry.get(), companion.name, &companion.data);
          !written) {
        outcome = std::move(written);
        break;
      }
    }
  }
  for (auto& worker : workers) {
    if (auto closed = worker->close_writer(); !closed && outcome) outcome = std::move(closed);
  }
  return outcome;
}

}  // namespace

Result<> extract_zip(const std::string& archive, const std::string& destination) {
  return unpack(archive, destination);
}

}  // namespace ditto
