// One installation: library folder, link file, then the plan handed to the root side, which
// unpacks, checks, records and swaps; and the removal of an installation.
#include "engine/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "engine/inspect.hpp"
#include "engine/install_log.hpp"
#include "engine/install_record.hpp"
#include "engine/link_file.hpp"
#include "engine/payload.hpp"
#include "engine/payload_contents.hpp"
#include "engine/payload_manifest.hpp"
#include "engine/plugin_check.hpp"
#include "engine/privileged_copy.hpp"
#include "engine/product.hpp"
#include "engine/root/root_plan.hpp"
#include "engine/root/trusted_folder.hpp"
#include "platform/unique_fd.hpp"
#include "platform/utf8.hpp"

namespace harmoloom {

namespace fs = std::filesystem;

namespace {

Result<std::uint64_t> nanoseconds_since_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock before 1970 (or past 2262, where the count overflows) names no usable time.
  if (ns < 0) {
    return Failure(Error(ErrorKind::failed,
                         "The system clock is set outside the years 1970 to 2262, which the "
                         "installer cannot record: set the date and time, then try again."));
  }
  return static_cast<std::uint64_t>(ns);
}

// The digest of the record's text as it is now, for the plan: the root side compares it under
// its lock with the record it finds then.
std::string record_digest_now(const fs::path& record) {
  platform::UniqueFd fd(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::string(root::kNoRecord);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxRecordBytes)
    return std::string(root::kNoRecord);
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return sha256_hex(text);
}

// The plan's bundles: each chosen format the payload holds, into the request's folder for it.
std::vector<root::PlannedBundle> planned_bundles(const InstallOptions& options) {
  std::vector<root::PlannedBundle> bundles;
  const auto& payload = embedded_payload_contents();
  if (!payload) return bundles;
  for (const auto& format : plugin_formats()) {
    const auto& folder = options.destination(format.format);
    if (folder && payload->bundle(format.format)) bundles.push_back({format.format, *folder});
  }
  return bundles;
}

// What root would refuse, told before the password is asked: the same check, changing nothing.
Result<> check_folders_before_the_prompt(const std::vector<root::PlannedBundle>& bundles,
                                         const fs::path& record, InstallScope scope) {
  // For this user, the folders on the way are root's or the user's own, as the root side's
  // run with the user's rights will find them.
  const auto rule =
      scope == InstallScope::system ? root::administrators_rule() : root::TrustRule{::getuid(), {}};
  for (const auto& bundle : bundles) {
    auto ok = root::check_trusted_folder(bundle.folder, rule);
    if (ok) continue;
    // For all users a folder root cannot trust is refused; where the format may go into the
    // user's own folders, that road needs no administrator at all.
    if (scope == InstallScope::system && !format_info(bundle.format).user_folder.empty() &&
        ok.error().ends_with("could change what is installed there.")) {
      ok.error() += " To install it for yourself alone, choose \"Only for me\" (--scope user).";
    }
    return ok;
  }
  return root::check_trusted_folder(fs::absolute(record).parent_path(), rule);
}

root::Scope root_scope(InstallScope scope) {
  return scope == InstallScope::user ? root::Scope::this_user : root::Scope::all_users;
}

}  // namespace

Result<> scope_allows(const InstallOptions& options) {
  if (options.scope != InstallScope::user) return {};
  // Root's files in a user's folders would lock the user out of them.
  if (::geteuid() == 0) {
    return Failure(Error(ErrorKind::bad_input,
                         std::string("An installation for one user runs with that user's own "
                                     "rights: run it as the user, without sudo.")));
  }
  for (const auto& format : plugin_formats()) {
    if (!options.destination(format.format) || !format.user_folder.empty()) continue;
    return Failure(Error(ErrorKind::bad_input, for_all_users_only(format)));
  }
  return {};
}

std::string for_all_users_only(const FormatInfo& format) {
  return std::string(format.long_label) + " is installed for all users only: its hosts look for " +
         "it in " + std::string(format.system_folder) + " alone.";
}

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
  if (auto allowed = scope_allows(options); !allowed) return allowed;

  // A disk too small stops the install before anything is written, not even the library folder:
  // halfway through it would leave the user with less than before and a harder message.
  if (auto shortage = install_space_shortage(info->product, options))
    return Failure(Error(ErrorKind::no_space, *shortage));

  // As root, the library folder and the link file are the user's the plug-in runs for, made with
  // that user's rights.
  const auto owner = ::geteuid() == 0 ? link_owner_for_root() : std::nullopt;
  if (!options.libraryPath.empty()) {
    if (auto made = create_library_folder(options.libraryPath, owner); !made) return made;
    log_step("library folder ready: " + options.libraryPath);
  }

  if (::geteuid() != 0) {
    if (auto linked = write_link_file(*info, options.libraryPath); !linked) return linked;
  } else if (owner) {
    // As root the link file belongs to the user the plug-in runs for, written with that user's
    // rights: sudo leaves HOME as the user's, where root's folders would lock the user out.
    if (auto linked = write_link_file_as(*owner, *info, options.libraryPath); !linked)
      return linked;
  }

  auto now = nanoseconds_since_epoch();
  if (!now) return Failure(now.error());
  // Nothing chosen that the payload holds: nothing to ask the administrator for.
  const auto bundles = planned_bundles(options);
  if (bundles.empty()) return {};
  auto scoped_record =
      record ? Result<fs::path>(*record) : install_record_path(*info, options.scope);
  if (!scoped_record) return Failure(scoped_record.error());
  const fs::path record_path = fs::absolute(*scoped_record);
  if (auto checked = check_folders_before_the_prompt(bundles, record_path, options.scope); !checked)
    return checked;
  root::RootPlan plan;
  plan.action = root::RootAction::install;
  plan.scope = root_scope(options.scope);
  plan.id = std::to_string(*now);
  plan.bundles = bundles;
  plan.record = record_path.native();
  plan.record_digest = record_digest_now(record_path);
  for (const auto& bundle : bundles) log_step("to install into " + bundle.folder);
  log_step("handing the plan to root, the record to " + record_path.string());
  return run_root_plan(elevate, plan, ElevationPurpose::install);
}

Result<> uninstall_plugins_impl(const Elevate& elevate, const InstallOptions& request,
                                const std::optional<fs::path>& record) {
  const auto& info = product_info();
  if (!info) return Failure(info.error());
  const auto usable = usable_destinations(request);
  if (!usable) return Failure(usable.error());
  const InstallOptions& options = *usable;
  if (auto allowed = scope_allows(options); !allowed) return allowed;
  auto scoped_record =
      record ? Result<fs::path>(*record) : install_record_path(*info, options.scope);
  if (!scoped_record) return Failure(scoped_record.error());
  const fs::path record_path = *scoped_record;

  std::vector<fs::path> bundles;
  auto recorded = read_trusted_install_record(
      record_path, options.scope == InstallScope::user ? ::geteuid() : 0);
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
  if (bundles.empty() && !record_there) {
    log_step("nothing to remove");
    return {};
  }
  for (const auto& bundle : bundles) log_step("to remove: " + bundle.string());
  root::RootPlan plan;
  plan.action = root::RootAction::uninstall;
  plan.scope = root_scope(options.scope);
  auto now = nanoseconds_since_epoch();
  if (!now) return Failure(now.error());
  plan.id = std::to_string(*now);
  // Without a sound record, root removes what these folders hold under the payload's names.
  plan.bundles = planned_bundles(options);
  plan.record = fs::absolute(record_path).native();
  plan.record_digest = record_digest_now(record_path);
  return run_root_plan(elevate, plan, ElevationPurpose::remove);
}

}  // namespace harmoloom
