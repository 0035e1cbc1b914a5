// The install record: what the installer put where, kept in a folder only the administrator may
// write, so that the installation can later be checked, repaired and removed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/digest.hpp"
#include "engine/records.hpp"
#include "engine/result.hpp"

namespace harmoloom {

// One installed bundle: its format ("vst3" | "au" | "aax"), where it lies, the digest of its walk
// and the walk itself (so that verification can name the first path that differs).
struct RecordedBundle {
  std::string format;
  std::string path;
  std::string digest;
  std::vector<TreeEntry> entries;
};

struct InstallRecord {
  std::string product, version, installedAt;
  std::vector<RecordedBundle> bundles;
};

// The largest record a reader takes. The root side writes none larger: a record that could not be
// read back would leave an installation no later run can verify, repair or remove by it. Each
// installed file takes about 225 bytes; this leaves room for some 280,000.
inline constexpr std::size_t kMaxRecordBytes = 64 * 1024 * 1024;

// /Library/Application Support/{company}/{product}/install-record.json
std::filesystem::path install_record_path(const InstallerInfo& info);
// The record of an install for `scope`: the one above for all users, and for this user
// HOME/Library/Application Support/{company}/{product}/install-record.json (a failure without a
// home folder).
Result<std::filesystem::path> install_record_path(const InstallerInfo& info, InstallScope scope);

// The record for the bundle at `path`, from a walk of the bundle as it is there now (or as it is
// staged, `staged` being read in place of `path`); fails when some of it cannot be read.
Result<RecordedBundle> record_bundle(std::string format, std::string path,
                                     const std::filesystem::path& staged);

// "2025-06-11T09:30:00Z"
std::string utc_timestamp(std::chrono::system_clock::time_point when);

// The file's text, and its reading; a text that is not a sound record fails with a clear reason.
std::string install_record_text(const InstallRecord& record);
Result<InstallRecord> parse_install_record(std::string_view text);

// Nothing when there is no record; a failure when it cannot be read or is damaged (a link, not a
// file, or a text that is not a sound record).
Result<std::optional<InstallRecord>> read_install_record(const std::filesystem::path& path);

// The same, for what runs as root rests on it (what to remove, where to tidy, which formats an
// update keeps): the record and its folder must also be owned by root and writable by no group
// and no other user; otherwise it is damaged.
// For this user's record (`owner` the user's id) the record and its folder must be the user's,
// writable by no group and no other user.
Result<std::optional<InstallRecord>> read_trusted_install_record(const std::filesystem::path& path,
                                                                 uid_t owner = 0);

struct BundleState {
  std::string format, path;
  enum class State { intact, missing, differs } state;
  // For `differs`: the first path in walk order, relative to the bundle ("." for the bundle
  // itself), where the installed bundle and the record part.
  std::string firstDifference;
};

std::string_view bundle_state_name(BundleState::State state);  // "intact", "missing", "differs"

std::vector<BundleState> verify_installed(const InstallRecord& record);

// The body of `verify_installation`: nothing without a record, else the record and the state of
// each of its bundles. `record` defaults to the product's place.
struct Verification {
  InstallRecord record;
  std::vector<BundleState> bundles;
};
Result<std::optional<Verification>> verify_installation(
    const std::optional<std::filesystem::path>& record = std::nullopt);
// The same for the record of an install for `scope`.
Result<std::optional<Verification>> verify_installation(InstallScope scope);

// { "product", "version", "formats": [...], "bundles": [{ "format", "path", "state",
// "firstDifference"? }] }
nlohmann::json verification_json(const Verification& verification);

}  // namespace harmoloom
