// One installation: library folder, link file, staging, unpacking, privileged copy, clean-up.
#include "install.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "link_file.hpp"
#include "payload.hpp"
#include "platform/temp_dir.hpp"
#include "privileged_copy.hpp"

namespace harmoloom {

namespace fs = std::filesystem;

namespace {

Result<std::uint64_t> nanoseconds_since_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return Failure(std::string("second time provided was later than self"));
  return static_cast<std::uint64_t>(ns);
}

fs::path user_temp_folder() {
  // An empty TMPDIR names no folder; it would put the staging folder in the working folder.
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) return tmpdir;
  if (auto system = platform::user_temp_dir()) return *system;
  return "/tmp";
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
    std::optional<std::jthread> helper;
    if (items.size() > 1 && std::thread::hardware_concurrency() > 1) {
      try {
        helper.emplace(remove_items);
      } catch (const std::system_error&) {
        // No thread to be had: this one removes everything.
      }
    }
    remove_items();
  }
  fs::remove_all(staging, ec);
}

// Removes the staging folder when the request ends, whatever its outcome.
struct StagingCleanup {
  fs::path path;
  ~StagingCleanup() { remove_staging(path); }
};

}  // namespace

// Made by us alone and readable by us alone: in a shared temporary folder another user could
// otherwise plant it, or swap the staged bundles before they are copied with administrator rights.
Result<> create_staging_folder(const fs::path& staging) {
  const std::string prefix = "Could not create staging directory: ";
  if (staging.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(staging.parent_path(), ec);
    if (ec) return Failure(prefix + os_error_text(ec));
  }
  if (::mkdir(staging.c_str(), 0700) != 0) return Failure(prefix + os_error_text(errno));
  return {};
}

Result<> install_plugins_impl(const shell::AppHandle& app, const InstallOptions& options) {
  auto info = installer_info();
  if (!info) return Failure(info.error());

  if (!options.libraryPath.empty()) {
    std::error_code ec;
    fs::create_directories(options.libraryPath, ec);
    if (ec) return Failure("Could not create library directory: " + os_error_text(ec));
  }

  if (auto linked = write_link_file(*info, options.libraryPath); !linked) return linked;

  auto now = nanoseconds_since_epoch();
  if (!now) return Failure(now.error());
  const fs::path staging = user_temp_folder() / ("orvellia-installer-" + std::to_string(*now));
  if (auto made = create_staging_folder(staging); !made) return made;
  StagingCleanup cleanup{staging};

  auto pairs = extract_plugins_macos(options, staging);
  if (!pairs) return Failure(pairs.error());
  return copy_with_administrator_rights(app, *pairs, info->product);
}

}  // namespace harmoloom
