// One whole installation, from the page's request to its answer, and its removal.
#pragma once

#include <filesystem>
#include <optional>

#include "engine/elevation.hpp"
#include "engine/records.hpp"
#include "engine/result.hpp"

namespace harmoloom {

// A folder in the plain form the install uses and records: absolute (a relative one taken from
// the working folder), without "." and ".." components, without a trailing slash.
std::string plain_folder(const std::string& folder);

// The request's plug-in folders in their plain form; a folder whose name is not UTF-8 is refused
// (kind bad_input).
Result<InstallOptions> usable_destinations(const InstallOptions& options);

// An install for this user alone takes only formats whose hosts read the user's folders, and runs
// with the user's own rights (never as root); an install for all users takes every format.
Result<> scope_allows(const InstallOptions& options);
// "AAX is installed for all users only: its hosts look for it in /Library/... alone."
std::string for_all_users_only(const FormatInfo& format);

// The install: library folder, link file, then one plan for the root side, which unpacks and
// checks each chosen bundle beside its folder, replaces them all together and puts the install
// record in place. `record` is
// where the record goes; nothing means the product's place (install_record_path).
Result<> install_plugins_impl(const Elevate& elevate, const InstallOptions& options,
                              const std::optional<std::filesystem::path>& record = std::nullopt);

// Removes with one elevation every bundle the record names (without a sound record: the bundles
// the existing-plug-in check finds at the destinations of `options`), then the record. The
// library folder and the link file stay. Nothing to remove: success, and no prompt.
Result<> uninstall_plugins_impl(const Elevate& elevate, const InstallOptions& options,
                                const std::optional<std::filesystem::path>& record = std::nullopt);

}  // namespace harmoloom
