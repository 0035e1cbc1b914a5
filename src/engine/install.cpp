// One installation: library folder, link file, staging, unpacking, record, privileged copy,
// clean-up; and the removal of an installation.
#include "engine/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/inspect.hpp"
#include "engine/install_record.hpp"
#include "engine/link_file.hpp"
#include "engine/payload.hpp"
#include "engine/payload_contents.hpp"
#include "engine/payload_manifest.hpp"
#include "engine/plugin_check.hpp"
#include "engine/privileged_copy.hpp"
#include "engine/product.hpp"
#include "platform/block_file.hpp"
#include "platform/temp_dir.hpp"
#include "platform/tools.hpp"
#include "platform/unique_fd.hpp"
#include "platform/utf8.hpp"

namespace harmoloom {

namespace fs = std::filesystem;

namespace {

Result<std::uint64_t> nanoseconds_since_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return Failure(std::string("second time provided was later than self"));
  return static_cast<std::uint64_t>(ns);
}

// Removes the staging folder, its top-level items (one per bundle) side by side: dropping a large
// file's cached pages is processor work, and the other core is idle by then.
void remove_staging(const fs::path& staging) {
  std::vector<fs::path> items;
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    items.push_back(it->path());
  }
  std::atomic<std::size_t> next{0};
  auto remove_items = [&items, &next] {
    for (std::size_t i = next++; i < items.size(); i = next++) {
      std::error_code item_ec;
      fs::remove_all(items[i], item_ec);
    }
  };
  {
    std::optional<std::thread> helper;
    if (items.size() > 1 && std::thread::hardware_concurrency() > 1) {
      try {
        helper.emplace(remove_items);
      } catch (const std::system_error&) {
        // No thread to be had: this one removes everything.
      }
    }
    remove_items();
    if (helper) helper->join();
  }
  fs::remove_all(staging, ec);
}

// Removes the staging folder when the request ends, whatever its outcome.
struct StagingCleanup {
  fs::path path;
  ~StagingCleanup() { remove_staging(path); }
};

}  // namespace

fs::path user_temp_folder() {
  // An empty TMPDIR names no folder; it would put the staging folder in the working folder.
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) return tmpdir;
  if (auto system = platform::user_temp_dir()) return *system;
  return "/tmp";
}

// Made by us alone and readable by us alone: in a shared temporary folder another user could
// otherwise plant it, or swap the staged bundles before they are copied with administrator rights.
Result<> create_staging_folder(const fs::path& staging) {
  const std::string prefix = "Could not create staging directory: ";
  if (staging.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(staging.parent_path(), ec);
    if (ec) return Failure(os_error(prefix, ec));
  }
  if (::mkdir(staging.c_str(), 0700) != 0) return Failure(os_error(prefix, errno));
  return {};
}

namespace {

// The record of what this request installs, from the payload's own manifest: the bundles as the
// payload holds them, at their destinations. Each pair learns there what its copy made as root
// must hold. From a readable earlier record come the formats this request leaves alone.
Result<InstallRecord> new_record(const InstallerInfo& info, std::vector<BundlePair>& pairs,
                                 const fs::path& record_path) {
  const auto& manifest = embedded_payload_manifest();
  if (!manifest) return Failure(manifest.error());
  InstallRecord record{info.product,
                       std::string(installer_version()),
                       utc_timestamp(std::chrono::system_clock::now()),
                       {}};
  for (auto& pair : pairs) {
    const std::string name = pair.source.filename().native();
    const auto listed = manifest->find(name);
    if (listed == manifest->end()) {
      return Failure(Error(ErrorKind::damaged_payload,
                           "The installer's list of what its payload holds has no " +
                               platform::to_utf8_lossy(name) + "."));
    }
    auto expected = expected_bundle(listed->second, pair.source);
    pair.listing_digest = sha256_hex(copy_listing(expected.entries));
    pair.unlisted_folders = std::move(expected.unlisted_folders);
    pair.companions = std::move(expected.companions);
    const auto format = format_of_bundle_name(name);
    record.bundles.push_back({std::string(format ? format_key(*format) : "unknown"),
                              fs::absolute(pair.destination).native(),
                              digest_of_entries(expected.entries), std::move(expected.entries)});
  }
  // A damaged earlier record is replaced whole; a sound one keeps the formats not touched now.
  if (auto earlier = read_trusted_install_record(record_path); earlier && *earlier) {
    for (auto& kept : (*earlier)->bundles) {
      const bool replaced =
          std::any_of(record.bundles.begin(), record.bundles.end(),
                      [&](const RecordedBundle& b) { return b.format == kept.format; });
      if (!replaced) record.bundles.push_back(std::move(kept));
    }
  }
  return record;
}

// Every place an earlier run may have left temporary names beside: each format's bundle in its
// system folder, and every bundle the record names, whatever this run installs.
std::vector<fs::path> places_to_recover(const fs::path& record_path) {
  std::vector<fs::path> places;
  if (const auto& payload = embedded_payload_contents()) {
    for (const auto& bundle : payload->bundles) {
      places.push_back(fs::path(format_info(bundle.format).system_folder) / bundle.name);
    }
  }
  if (auto earlier = read_trusted_install_record(record_path); earlier && *earlier) {
    for (const auto& bundle : (*earlier)->bundles) places.emplace_back(bundle.path);
  }
  return places;
}

Result<> write_private_file(const fs::path& path, std::string_view text) {
  platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return Failure(os_error("", errno));
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto written = platform::write_all(fd.get(), bytes); !written) {
    return Failure(os_error("", written.error().code));
  }
  if (::close(fd.release()) != 0) return Failure(os_error("", errno));
  return {};
}

}  // namespace

std::string plain_folder(const std::string& folder) {
  if (folder.empty()) return folder;
  fs::path p(folder);
  if (!p.is_absolute()) {
    std::error_code ec;
    auto whole = fs::absolute(p, ec);
    if (!ec) p = std::move(whole);
  }
  std::string text = p.lexically_normal().native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

Result<InstallOptions> usable_destinations(const InstallOptions& options) {
  InstallOptions plain = options;
  for (const auto& format : plugin_formats()) {
    auto& folder = plain.destination(format.format);
    if (!folder) continue;
    // Quoted for the shell, a name that is not UTF-8 would turn into another name.
    if (!platform::is_valid_utf8(*folder)) {
      return Failure(
          Error(ErrorKind::bad_input, "The folder " + platform::to_utf8_lossy(*folder) +
                                          " cannot be used: its name is not valid UTF-8."));
    }
    *folder = plain_folder(*folder);
  }
  return plain;
}

Result<> install_plugins_impl(const Elevate& elevate, const InstallOptions& request,
                              const std::optional<fs::path>& record) {
  const auto& info = product_info();
  if (!info) return Failure(info.error());
  // Every later command reads the record's paths in their plain form, so they are used and
  // recorded so from the start.
  const auto usable = usable_destinations(request);
  if (!usable) return Failure(usable.error());
  const InstallOptions& options = *usable;
  // Asked for a format it does not carry, the install would copy nothing for it and still succeed.
  for (const auto& format : plugin_formats()) {
    if (options.destination(format.format) && !payload_holds(format.format)) {
      return Failure(Error(ErrorKind::bad_input, "This installer has no " +
                                                     std::string(format.long_label) +
                                                     " version of " + info->product + "."));
    }
  }

  // A disk too small stops the install before anything is written, not even the library folder:
  // halfway through it would leave the user with less than before and a harder message.
  if (auto shortage = install_space_shortage(info->product, options))
    return Failure(Error(ErrorKind::no_space, *shortage));

  if (!options.libraryPath.empty()) {
    std::error_code ec;
    fs::create_directories(options.libraryPath, ec);
    if (ec) return Failure(os_error("Could not create library directory: ", ec));
  }

  if (::geteuid() != 0) {
    if (auto linked = write_link_file(*info, options.libraryPath); !linked) return linked;
  } else if (const auto owner = link_owner_for_root()) {
    // As root the link file belongs to the user the plug-in runs for, written with that user's
    // rights: sudo leaves HOME as the user's, where root's folders would lock the user out.
    if (auto linked = write_link_file_as(*owner, *info, options.libraryPath); !linked)
      return linked;
  }

  auto now = nanoseconds_since_epoch();
  if (!now) return Failure(now.error());
  const fs::path staging = user_temp_folder() / (staging_prefix() + std::to_string(*now));
  if (auto made = create_staging_folder(staging); !made) return made;
  StagingCleanup cleanup{staging};

  auto pairs = extract_plugins_macos(options, staging);
  if (!pairs) return Failure(pairs.error());
  if (pairs->empty()) return {};

  const fs::path record_path = record.value_or(install_record_path(*info));
  auto recorded = new_record(*info, *pairs, record_path);
  if (!recorded) return Failure(recorded.error());
  const fs::path staged_record = staging / "install-record.json";
  const std::string record_text = install_record_text(*recorded);
  if (auto written = write_private_file(staged_record, record_text); !written) {
    return Failure(prefixed("Could not write the install record: ", written.error()));
  }
  InstallPlan plan{std::move(*pairs), std::to_string(*now),
                   RecordPlacement{staged_record, record_path, sha256_hex(record_text)}};
  plan.recover = places_to_recover(record_path);
  return copy_with_administrator_rights(elevate, plan);
}

Result<> uninstall_plugins_impl(const Elevate& elevate, const InstallOptions& request,
                                const std::optional<fs::path>& record) {
  const auto& info = product_info();
  if (!info) return Failure(info.error());
  const auto usable = usable_destinations(request);
  if (!usable) return Failure(usable.error());
  const InstallOptions& options = *usable;
  const fs::path record_path = record.value_or(install_record_path(*info));

  std::vector<fs::path> bundles;
  auto recorded = read_trusted_install_record(record_path);
  if (recorded && *recorded) {
    for (const auto& bundle : (*recorded)->bundles) bundles.emplace_back(bundle.path);
  } else {
    // No record, or one too damaged to trust: what the check finds, and only bundles by name.
    auto present = present_bundles(options);
    if (!present) return Failure(present.error());
    for (const auto& found : *present) {
      if (fs::path(found.path).filename().native().ends_with(bundle_suffix(found.format))) {
        bundles.emplace_back(found.path);
      }
    }
  }
  struct stat st;
  const bool record_there = ::lstat(record_path.c_str(), &st) == 0;
  if (bundles.empty() && !record_there) return {};
  return run_root_command(
      elevate,
      build_uninstall_command(bundles, record_path, platform::audio_unit_refresh_command(),
                              kLockWaitSeconds, package_identifier(*info)),
      ElevationPurpose::remove);
}

}  // namespace harmoloom
