#include "engine/root/root_run.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/digest.hpp"
#include "engine/install_record.hpp"
#include "engine/payload.hpp"
#include "engine/payload_contents.hpp"
#include "engine/product.hpp"
#include "engine/root/bundle_archive.hpp"
#include "engine/root/swap.hpp"
#include "engine/root/tree_at.hpp"
#include "engine/root/trusted_folder.hpp"
#include "engine/sha256.hpp"
#include "platform/block_file.hpp"
#include "platform/child_process.hpp"
#include "platform/tools.hpp"
#include "platform/unique_fd.hpp"
#include "platform/utf8.hpp"

namespace harmoloom::root {

namespace {

namespace fs = std::filesystem;

constexpr const char* kArchiveName = "payload.zip";
// Stored files from this size on are compared with the payload's bytes, hashed meanwhile, rather
// than hashed again once unpacked; below it a hash costs about what a comparison does.
constexpr std::uint64_t kCompareMinimum = 1 << 20;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

void mark(const RootHooks& hooks, const std::string& point) {
  if (hooks.at) hooks.at(point);
}

std::optional<std::string> bundle_name_of(PluginFormat format) {
  const auto& contents = embedded_payload_contents();
  if (!contents) return std::nullopt;
  const auto* bundle = contents->bundle(format);
  if (!bundle) return std::nullopt;
  return bundle->name;
}

// The bundle of this format in the payload the run installs from, as its list names it.
std::optional<std::string> bundle_name_in(const PayloadManifest& manifest, PluginFormat format) {
  for (const auto& [name, unused] : manifest) {
    if (!name.starts_with("._") && format_of_bundle_name(name) == format) return name;
  }
  return std::nullopt;
}

// The record as it is under the lock: its text's digest and, when it is sound and the
// administrator's alone, what it says.
struct RecordNow {
  std::string digest{kNoRecord};
  std::optional<InstallRecord> trusted;
};

Result<RecordNow> read_record_at(int folder, const std::string& name, const TrustRule& rule) {
  RecordNow now;
  platform::UniqueFd fd(
      ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // A link, or anything but a file of a size a reader takes, is no record: the unprivileged side
  // reads it the same way when it makes the plan.
  if (fd.get() < 0) {
    if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) now.digest = "unreadable";
    return now;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    now.digest = "unreadable";
    return now;
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxRecordBytes) return now;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      now.digest = "unreadable";
      return now;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxRecordBytes) {
      now.digest = "unreadable";
      return now;
    }
  }
  now.digest = sha256_hex(text);
  const bool alone =
      (st.st_uid == 0 || st.st_uid == rule.owner) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (alone) {
    if (auto parsed = parse_install_record(text)) now.trusted = std::move(*parsed);
  }
  return now;
}

// One bundle of the run: its folder, its names and what its copy must hold.
struct Placed {
  PluginFormat format;
  std::string name;    // "Harmoloom.vst3"
  std::string folder;  // its destination folder's path
  platform::UniqueFd fd;
  bool incoming_made = false;
  platform::UniqueFd incoming;  // its private folder, once made
  ExpectedBundle expected;
};

std::vector<std::string> names_in(int folder) {
  std::vector<std::string> names;
  const int copy = ::dup(folder);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Leftovers of a run that was cut short (SIGKILL, a power cut): its private folders go, and an
// old bundle it had moved aside comes back where nothing took its place.
void tidy_beside(int folder, const std::string& name) {
  const auto names = names_in(folder);
  const std::string incoming = "." + name + ".incoming-", outgoing = "." + name + ".outgoing-";
  for (const auto& n : names) {
    if (n.starts_with(incoming)) (void)remove_tree_at(folder, n);
  }
  for (const auto& n : names) {
    if (!n.starts_with(outgoing)) continue;
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
        ::renameat(folder, n.c_str(), folder, name.c_str()) != 0)
      (void)remove_tree_at(folder, n);
  }
}

void tidy_at_path(const std::string& folder, const std::string& name, const TrustRule& rule) {
  auto fd = open_trusted_folder(folder, rule, false);
  if (fd) tidy_beside(fd->get(), name);
}

Failure stopped(const std::string& signal) {
  return Failure(Error(ErrorKind::copy_failed,
                       "The installation was stopped (signal " + signal +
                           ") before anything was changed: the installed version is kept."));
}

void refresh_audio_units(const RootHooks& hooks) {
  if (hooks.refresh_audio_units) return hooks.refresh_audio_units();
  const std::string command = platform::audio_unit_refresh_command();
  if (command.empty()) return;
  platform::ChildCommand refresh;
  refresh.argv = {"/bin/sh", "-c", command};
  refresh.close_other_descriptors = true;
  (void)platform::run_child(refresh);
}

// Unpacks the bundle's own archive in its private folder, by the system's unpacking tool run by
// root. The folder's path is safe to hand on: every folder on the way was checked, so no one
// else can rename one or put a link in its place.
Result<> unpack_into(Placed& b, int incoming, const std::string& incoming_path,
                     std::span<const std::uint8_t> payload) {
  {
    platform::UniqueFd archive(::openat(
        incoming, kArchiveName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (archive.get() < 0)
      return Failure(
          os_error("Could not write the copy of " + b.name + " at " + b.folder + ": ", errno));
    if (auto written = write_bundle_archive(archive.get(), payload, b.name); !written)
      return written;
    if (::close(archive.release()) != 0)
      return Failure(os_error("Could not write the copy of " + b.name + ": ", errno));
  }
  platform::ChildCommand ditto;
  ditto.argv = {platform::ditto_path(), "-xk", incoming_path + "/" + kArchiveName, incoming_path};
  ditto.close_other_descriptors = true;
  auto ran = platform::run_child(ditto);
  // Whether the disk was left without room, before the archive's removal makes some.
  struct statvfs disk;
  const bool full = ::fstatvfs(incoming, &disk) == 0 && (disk.f_bavail == 0 || disk.f_favail == 0);
  ::unlinkat(incoming, kArchiveName, 0);
  if (!ran) return Failure(os_error("Failed to execute ditto: ", ran.error().code));
  if (ran->status != 0) {
    std::string said = platform::to_utf8_lossy(ran->standard_error);
    while (said.ends_with('\n')) said.pop_back();
    if (said.empty()) said = "the unpacking tool ended with status " + std::to_string(ran->status);
    // The tool does not always say why it could not write; a disk left without room does.
    if (full) {
      return Failure(
          os_error("Could not unpack " + b.name + " at " + b.folder + " (" + said + "): ", ENOSPC));
    }
    return Failure(Error(ErrorKind::copy_failed,
                         "Could not unpack " + b.name + " at " + b.folder + ": " + said));
  }
  return {};
}

class Run {
 public:
  Run(const RootPlan& plan, const RootHooks& hooks, std::span<const std::uint8_t> payload,
      const PayloadManifest& manifest)
      : plan_(plan), hooks_(hooks), payload_(payload), manifest_(manifest) {
    rule_ = plan.scope == Scope::all_users ? administrators_rule() : TrustRule{::getuid(), {}};
    owner_uid_ = plan.scope == Scope::all_users ? 0 : ::geteuid();
    owner_gid_ = plan.scope == Scope::all_users ? 0 : ::getegid();
  }

  ~Run() { discard(); }

  // A test's hook sees one point at a time, whichever thread reaches it.
  void mark(const std::string& point) {
    std::lock_guard hold(marking_);
    harmoloom::root::mark(hooks_, point);
  }

  Result<> go() {
    const fs::path record(plan_.record);
    record_folder_ = record.parent_path().native();
    record_name_ = record.filename().native();
    auto folder = open_trusted_folder(record_folder_, rule_);
    if (!folder) return Failure(folder.error());
    record_fd_ = std::move(*folder);
    auto lock = take_lock(record_fd_.get(), record_folder_, plan_.lock_wait_seconds, rule_,
                          [this] { mark("waiting"); });
    if (!lock) return Failure(lock.error());
    lock_ = std::move(*lock);
    mark("locked");
    auto now = read_record_at(record_fd_.get(), record_name_, rule_);
    if (!now) return Failure(now.error());
    record_now_ = std::move(*now);
    tidy();
    return plan_.action == RootAction::install ? install() : uninstall();
  }

 private:
  // Every place an earlier run may have left its names: each planned bundle's, each format's
  // bundle in its system folder, each bundle the record names.
  void tidy() {
    std::vector<std::pair<std::string, std::string>> places;
    for (const auto& planned : plan_.bundles) {
      if (auto name = bundle_name_in(manifest_, planned.format))
        places.emplace_back(planned.folder, *name);
    }
    for (const auto& format : plugin_formats()) {
      if (auto name = bundle_name_in(manifest_, format.format))
        places.emplace_back(std::string(format.system_folder), *name);
    }
    if (record_now_.trusted) {
      for (const auto& b : record_now_.trusted->bundles) {
        const fs::path p(b.path);
        places.emplace_back(p.parent_path().native(), p.filename().native());
      }
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    for (const auto& [folder, name] : places) tidy_at_path(folder, name, rule_);
    tidy_beside(record_fd_.get(), record_name_);
  }

  Result<> install() {
    const auto& info = product_info();
    if (!info) return Failure(info.error());
    HeldSignals& held = held_;
    std::vector<RecordedBundle> recorded;
    for (const auto& planned : plan_.bundles) {
      // A format planned but not in the payload is never left out quietly: the run would report
      // a plug-in installed that is not.
      auto name = bundle_name_in(manifest_, planned.format);
      if (!name) {
        return Failure(
            Error(ErrorKind::damaged_payload,
                  "The installer's list of what its payload holds has no " +
                      bundle_name_of(planned.format)
                          .value_or(std::string(format_info(planned.format).label) + " bundle") +
                      "."));
      }
      const auto listed = manifest_.find(*name);
      auto fd = open_trusted_folder(planned.folder, rule_);
      if (!fd) return Failure(fd.error());
      Placed b{planned.format, *name, planned.folder, std::move(*fd), false, {}, {}};
      b.expected = expected_bundle(listed->second, joined(planned.folder, *name));
      placed_.push_back(std::move(b));
    }
    for (auto& b : placed_) {
      const std::string incoming = "." + b.name + ".incoming-" + plan_.id;
      if (::mkdirat(b.fd.get(), incoming.c_str(), 0700) != 0)
        return Failure(os_error(
            "Could not make a private folder beside " + joined(b.folder, b.name) + ": ", errno));
      b.incoming_made = true;
      b.incoming.reset(::openat(b.fd.get(), incoming.c_str(), kFolderFlags));
      if (b.incoming.get() < 0 || ::fchown(b.incoming.get(), owner_uid_, owner_gid_) != 0 ||
          ::fchmod(b.incoming.get(), 0700) != 0)
        return Failure(os_error(
            "Could not make a private folder beside " + joined(b.folder, b.name) + ": ", errno));
    }
    // The bundles are unpacked and checked side by side: inflating is most of an install's time,
    // and each bundle's unpacking tool inflates on one core. The signals stay held in every
    // thread (each starts with this one's mask).
    std::vector<Result<>> made(placed_.size());
    {
      std::vector<std::thread> others;
      auto make = [&](std::size_t i) {
        Placed& b = placed_[i];
        const std::string incoming = joined(b.folder, "." + b.name + ".incoming-" + plan_.id);
        // The digests of the payload's large stored files, taken while the tool unpacks: the
        // check then only compares each copy with bytes whose digest is known. One pass over a
        // large file's copy is saved, the hashing having run beside the unpacking.
        KnownContents known;
        std::atomic<bool> stop{false};
        std::thread hashing;
        // A failed unpacking stops the hashing on the way out, so as not to wait for it.
        struct Joined {
          std::thread& thread;
          std::atomic<bool>& stop;
          ~Joined() {
            stop = true;
            if (thread.joinable()) thread.join();
          }
        } join_on_exit{hashing, stop};
        auto hash_stored = [this, &b, &known, &stop] {
          constexpr std::size_t kStep = 4 << 20;
          for (auto& file : stored_files_of(payload_, b.name, kCompareMinimum)) {
            Sha256 sha;
            for (std::size_t at = 0; at < file.bytes.size(); at += kStep) {
              if (stop) return;
              sha.update(file.bytes.subspan(at, std::min(kStep, file.bytes.size() - at)));
            }
            known[file.path] = {file.bytes, hex_of(sha.finish())};
          }
        };
        try {
          hashing = std::thread(hash_stored);
        } catch (const std::system_error&) {
          hash_stored();  // no thread to be had: hashed before unpacking instead
        }
        mark("unpacking " + b.name);
        if (auto unpacked = unpack_into(b, b.incoming.get(), incoming, payload_); !unpacked) {
          made[i] = unpacked;
          return;
        }
        mark("unpacked " + b.name);
        if (auto signal = held.pending()) {
          made[i] = stopped(*signal);
          return;
        }
        if (hashing.joinable()) hashing.join();
        made[i] = check_copy(b, b.incoming.get(), known);
      };
      for (std::size_t i = 1; i < placed_.size(); ++i) {
        try {
          others.emplace_back(make, i);
        } catch (const std::system_error&) {
          make(i);  // no thread to be had: this one does it
        }
      }
      if (!placed_.empty()) make(0);
      for (auto& other : others) other.join();
    }
    // The first failure in the plan's order, whichever thread met it first.
    for (auto& done : made) {
      if (!done) return done;
    }
    for (auto& b : placed_) {
      recorded.push_back({std::string(format_key(b.format)), joined(b.folder, b.name),
                          digest_of_entries(b.expected.entries), b.expected.entries});
    }
    // The formats this run leaves alone stay as the record now there names them, whatever the
    // record was when the plan was made.
    if (record_now_.trusted) {
      for (auto& kept : record_now_.trusted->bundles) {
        const bool replaced = std::any_of(recorded.begin(), recorded.end(),
                                          [&](const auto& b) { return b.format == kept.format; });
        if (!replaced) recorded.push_back(std::move(kept));
      }
    }
    const auto when = std::chrono::system_clock::now();
    InstallRecord record{info->product, std::string(installer_version()), utc_timestamp(when),
                         std::move(recorded)};
    if (auto written = write_record(install_record_text(record)); !written) return written;
    mark("checked");
    if (auto signal = held.pending()) return stopped(*signal);
    return swap_everything();
  }

  // Makes the copy the owner's and as the archive says, then compares it with the payload's list.
  Result<> check_copy(Placed& b, int incoming, const KnownContents& known) {
    // The private folder holds the bundle alone: whatever else the unpacking left goes.
    for (const auto& name : names_in(incoming)) {
      if (name != b.name) (void)remove_tree_at(incoming, name);
    }
    const Settling settling{owner_uid_, owner_gid_, b.expected.unlisted_folders,
                            b.expected.companions};
    auto read = settle_and_read_at(incoming, b.name, settling, known);
    if (!read) return Failure(Error(ErrorKind::copy_failed, read.error()));
    if (auto at = first_difference_at(b.expected.entries, *read)) {
      return Failure(Error(ErrorKind::copy_failed,
                           "The copy of " + b.name + " for " + joined(b.folder, b.name) +
                               " does not hold what the installer's payload holds (first at " +
                               platform::to_utf8_lossy(*at) + ")."));
    }
    // A link's mode means nothing, and each system sets its own: the record keeps what the copy
    // has, as verification will find it.
    for (std::size_t i = 0; i < read->size(); ++i) {
      if (b.expected.entries[i].type == EntryType::link)
        b.expected.entries[i].mode = (*read)[i].mode;
    }
    return {};
  }

  Result<> write_record(const std::string& text) {
    // A record that could not be read back would leave an installation no later run can verify,
    // repair or remove by it: such an install fails before anything changes.
    if (text.size() > kMaxRecordBytes) {
      return Failure(Error(ErrorKind::copy_failed,
                           "The install record for this installation would be too large to read "
                           "back (" +
                               std::to_string(text.size()) + " bytes): nothing was changed."));
    }
    if (auto read_back = parse_install_record(text); !read_back) {
      return Failure(Error(ErrorKind::copy_failed,
                           "The install record for this installation could not be read back (" +
                               read_back.error() + "): nothing was changed."));
    }
    record_incoming_ = "." + record_name_ + ".incoming-" + plan_.id;
    platform::UniqueFd fd(::openat(record_fd_.get(), record_incoming_.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    const std::string failed = "Could not write the install record " + plan_.record + ": ";
    if (fd.get() < 0) {
      record_incoming_.clear();
      return Failure(os_error(failed, errno));
    }
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto ok = platform::write_all(fd.get(), bytes); !ok)
      return Failure(os_error(failed, ok.error().code));
    if (::fchown(fd.get(), owner_uid_, owner_gid_) != 0 || ::fchmod(fd.get(), 0644) != 0 ||
        ::close(fd.release()) != 0)
      return Failure(os_error(failed, errno));
    return {};
  }

  Result<> swap_everything() {
    std::vector<BundleSwap> swaps;
    for (auto& b : placed_) {
      swaps.push_back({b.fd.get(), b.name, "." + b.name + ".incoming-" + plan_.id,
                       "." + b.name + ".outgoing-" + plan_.id, joined(b.folder, b.name)});
    }
    auto swapped = swap_in(swaps, [&](std::size_t i) { mark("swapped " + swaps[i].name); });
    if (!swapped) return swapped;
    if (::renameat(record_fd_.get(), record_incoming_.c_str(), record_fd_.get(),
                   record_name_.c_str()) != 0) {
      const int err = errno;
      swap_back(swaps);
      return Failure(Error(
          ErrorKind::copy_failed,
          os_error("Could not put the install record in place at " + plan_.record + ": ", err)));
    }
    record_incoming_.clear();
    bool audio_unit = false;
    for (std::size_t i = 0; i < placed_.size(); ++i) {
      // The old bundles: in the private folders (swapped in one step) or under their old names.
      (void)remove_tree_at(placed_[i].fd.get(), swaps[i].outgoing);
      audio_unit = audio_unit || format_info(placed_[i].format).refreshes_audio_units;
    }
    discard();
    if (audio_unit) refresh_audio_units(hooks_);
    return {};
  }

  Result<> uninstall() {
    if (record_now_.digest != plan_.record_digest) {
      return Failure(Error(ErrorKind::busy,
                           "The installation changed while the removal waited (another run of "
                           "the installer): nothing was removed; try again."));
    }
    std::vector<std::pair<std::string, std::string>> bundles;
    if (record_now_.trusted) {
      for (const auto& b : record_now_.trusted->bundles) {
        const fs::path p(b.path);
        bundles.emplace_back(p.parent_path().native(), p.filename().native());
      }
    } else {
      for (const auto& planned : plan_.bundles) {
        if (auto name = bundle_name_in(manifest_, planned.format))
          bundles.emplace_back(planned.folder, *name);
      }
    }
    std::vector<platform::UniqueFd> folders;
    for (const auto& [folder, name] : bundles) {
      auto fd = open_trusted_folder(folder, rule_, false);
      if (!fd) {
        // Nothing there: nothing to remove.
        if (fd.error().kind == ErrorKind::failed && fd.error().ends_with("does not exist.")) {
          folders.emplace_back();
          continue;
        }
        return Failure(fd.error());
      }
      folders.push_back(std::move(*fd));
    }
    if (auto signal = held_.pending()) {
      return Failure(Error(ErrorKind::failed, "The removal was stopped (signal " + *signal +
                                                  ") before anything was removed."));
    }
    bool audio_unit = false;
    for (std::size_t i = 0; i < bundles.size(); ++i) {
      if (folders[i].get() < 0) continue;
      if (auto removed = remove_tree_at(folders[i].get(), bundles[i].second); !removed)
        return removed;
      const auto format = format_of_bundle_name(bundles[i].second);
      audio_unit = audio_unit || (format && format_info(*format).refreshes_audio_units);
    }
    if (::unlinkat(record_fd_.get(), record_name_.c_str(), 0) != 0 && errno != ENOENT)
      return Failure(os_error("Could not remove the install record " + plan_.record + ": ", errno));
    if (audio_unit) refresh_audio_units(hooks_);
    forget_package_receipt();
    return {};
  }

  // The package that installed the plug-in, if one did, is forgotten once all is removed, so that
  // management tools see the plug-in gone. Its failure changes nothing of the removal.
  static void forget_package_receipt() {
    const auto& info = product_info();
    if (!info) return;
    const std::string id = package_identifier(*info);
    platform::ChildCommand ask;
    ask.argv = {platform::pkgutil_path(), "--pkg-info", id};
    ask.close_other_descriptors = true;
    auto known = platform::run_child(ask);
    if (!known || known->status != 0) return;
    platform::ChildCommand forget;
    forget.argv = {platform::pkgutil_path(), "--forget", id};
    forget.close_other_descriptors = true;
    (void)platform::run_child(forget);
  }

  // What a run that did not finish leaves of its own: nothing.
  void discard() {
    for (auto& b : placed_) {
      if (b.incoming_made) (void)remove_tree_at(b.fd.get(), "." + b.name + ".incoming-" + plan_.id);
      b.incoming_made = false;
    }
    if (!record_incoming_.empty()) ::unlinkat(record_fd_.get(), record_incoming_.c_str(), 0);
    record_incoming_.clear();
  }

  const RootPlan& plan_;
  const RootHooks& hooks_;
  std::span<const std::uint8_t> payload_;
  const PayloadManifest& manifest_;
  TrustRule rule_;
  uid_t owner_uid_;
  gid_t owner_gid_;
  HeldSignals held_;
  std::string record_folder_, record_name_, record_incoming_;
  platform::UniqueFd record_fd_, lock_;
  RecordNow record_now_;
  std::vector<Placed> placed_;
  std::mutex marking_;
};

}  // namespace

int exit_status_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::busy:
      return kLockBusyStatus;
    case ErrorKind::no_space:
      return 73;
    case ErrorKind::no_rights:
      return 77;
    case ErrorKind::bad_input:
      return 65;
    case ErrorKind::damaged_payload:
      return 66;
    case ErrorKind::copy_failed:
      return 74;
    default:
      return 1;
  }
}

ErrorKind kind_of_exit_status(int status) {
  for (const auto kind :
       {ErrorKind::busy, ErrorKind::no_space, ErrorKind::no_rights, ErrorKind::bad_input,
        ErrorKind::damaged_payload, ErrorKind::copy_failed}) {
    if (exit_status_of(kind) == status) return kind;
  }
  return ErrorKind::failed;
}

Result<> run_plan(const RootPlan& plan, const RootHooks& hooks) {
  const auto& manifest = embedded_payload_manifest();
  if (!manifest) return Failure(manifest.error());
  return run_plan(plan, hooks, embedded_payload(), *manifest);
}

Result<> run_plan(const RootPlan& plan, const RootHooks& hooks,
                  std::span<const std::uint8_t> payload, const PayloadManifest& manifest) {
  // Whatever it creates is writable by its owner alone, whatever the caller's mask was.
  const mode_t old_mask = ::umask(022);
  Run run(plan, hooks, payload, manifest);
  auto done = run.go();
  ::umask(old_mask);
  return done;
}

int run_plan_command(std::span<const std::string_view> args) {
  auto plan = read_plan_arguments(args);
  Result<> done = plan ? run_plan(*plan) : Result<>(Failure(plan.error()));
  if (done) return 0;
  std::fprintf(stderr, "%s\n", done.error().c_str());
  return exit_status_of(done.error().kind);
}

}  // namespace harmoloom::root
