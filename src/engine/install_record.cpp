// The install record's place, its text, its careful reading, and verification against the disk.
#include "engine/install_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/plugin_check.hpp"
#include "engine/product.hpp"
#include "platform/unique_fd.hpp"

namespace harmoloom {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A record is a few kilobytes; anything far larger is not one of ours.

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The name the payload's bundle of `format` has; nothing when the payload has none.
std::optional<std::string> payload_bundle_name(PluginFormat format) {
  const auto& bundles = embedded_payload_bundles();
  if (!bundles) return std::nullopt;
  for (const auto& bundle : installable_bundles(*bundles)) {
    if (bundle.format == format) return bundle.top;
  }
  return std::nullopt;
}

// A path the record may name as a bundle: absolute, in its plain form (no empty component, so no
// trailing slash that would reach through a link, no "." or ".."), and its last component exactly
// the name of the payload's bundle of that format. Uninstalling removes these with administrator
// rights, so nothing else may pass, whatever the file says.
bool is_bundle_path(std::string_view path, PluginFormat format) {
  if (!path.starts_with('/')) return false;
  std::string_view last;
  std::size_t at = 1;
  while (at <= path.size()) {
    const auto slash = std::min(path.find('/', at), path.size());
    const auto part = path.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    last = part;
    at = slash + 1;
  }
  const auto name = payload_bundle_name(format);
  return name && last == *name;
}

Result<std::string> text_field(const json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return Failure(where + "has no text \"" + key + "\"");
  }
  return it->get<std::string>();
}

Result<TreeEntry> read_entry(const json& value, const std::string& where) {
  if (!value.is_object()) return Failure(where + "is not an object");
  TreeEntry entry;
  auto path = text_field(value, "path", where);
  if (!path) return Failure(path.error());
  entry.path = std::move(*path);
  auto type = text_field(value, "type", where);
  if (!type) return Failure(type.error());
  if (!entry_type_from_name(*type, entry.type)) return Failure(where + "has an unknown type");
  const auto mode = value.find("mode");
  if (mode == value.end() || !mode->is_number_unsigned() || mode->get<std::uint64_t>() > 07777) {
    return Failure(where + "has no valid \"mode\"");
  }
  entry.mode = mode->get<unsigned>();
  if (entry.type == EntryType::file) {
    auto sha = text_field(value, "sha256", where);
    if (!sha) return Failure(sha.error());
    if (!is_hex_digest(*sha)) return Failure(where + "has no valid \"sha256\"");
    entry.detail = std::move(*sha);
  } else if (entry.type == EntryType::link) {
    auto target = text_field(value, "target", where);
    if (!target) return Failure(target.error());
    entry.detail = std::move(*target);
  }
  return entry;
}

Result<RecordedBundle> read_bundle(const json& value, const std::string& where) {
  if (!value.is_object()) return Failure(where + "is not an object");
  RecordedBundle bundle;
  auto format = text_field(value, "format", where);
  if (!format) return Failure(format.error());
  const auto known = format_from_key(*format);
  if (!known) return Failure(where + "has an unknown format \"" + *format + "\"");
  bundle.format = std::move(*format);
  auto path = text_field(value, "path", where);
  if (!path) return Failure(path.error());
  if (!is_bundle_path(*path, *known)) {
    return Failure(where + "names \"" + *path + "\", which is not a " + bundle.format +
                   " bundle's path");
  }
  bundle.path = std::move(*path);
  auto digest = text_field(value, "digest", where);
  if (!digest) return Failure(digest.error());
  if (!is_hex_digest(*digest)) return Failure(where + "has no valid \"digest\"");
  bundle.digest = std::move(*digest);
  const auto entries = value.find("entries");
  if (entries == value.end() || !entries->is_array() || entries->empty()) {
    return Failure(where + "has no \"entries\"");
  }
  for (std::size_t i = 0; i < entries->size(); ++i) {
    auto entry = read_entry((*entries)[i], where + "entry " + std::to_string(i + 1) + " ");
    if (!entry) return Failure(entry.error());
    bundle.entries.push_back(std::move(*entry));
  }
  const bool ordered = std::is_sorted(
      bundle.entries.begin(), bundle.entries.end(),
      [](const TreeEntry& a, const TreeEntry& b) { return walk_order_less(a.path, b.path); });
  if (!ordered || bundle.entries.front().path != ".") {
    return Failure(where + "lists its entries out of order");
  }
  if (digest_of_entries(bundle.entries) != bundle.digest) {
    return Failure(where + "does not match its digest");
  }
  return bundle;
}

// The first path where an installed walk and a recorded one part, both in walk order.
std::optional<std::string> first_difference(const std::vector<TreeEntry>& recorded,
                                            const std::vector<TreeEntry>& installed) {
  std::size_t r = 0, i = 0;
  while (r < recorded.size() || i < installed.size()) {
    if (r == recorded.size()) return installed[i].path;
    if (i == installed.size()) return recorded[r].path;
    const auto& a = recorded[r];
    const auto& b = installed[i];
    if (a.path != b.path) return walk_order_less(a.path, b.path) ? a.path : b.path;
    if (!(a == b)) return a.path;
    ++r;
    ++i;
  }
  return std::nullopt;
}

}  // namespace

fs::path install_record_path(const InstallerInfo& info) {
  return fs::path("/Library/Application Support") / info.company / info.product /
         "install-record.json";
}

Result<fs::path> install_record_path(const InstallerInfo& info, InstallScope scope) {
  if (scope == InstallScope::system) return install_record_path(info);
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    return Failure(Error(ErrorKind::bad_input,
                         std::string("Could not determine home directory of the current user.")));
  }
  return fs::path(home) / "Library/Application Support" / info.company / info.product /
         "install-record.json";
}

Result<RecordedBundle> record_bundle(std::string format, std::string path, const fs::path& staged) {
  TreeDigest walk = digest_tree(staged);
  if (walk.entries.empty()) {
    return Failure("Could not read the staged bundle " + staged.string() + ": " +
                   os_error_text(ENOENT));
  }
  if (!walk.unreadable_reason.empty()) {
    return Failure("Could not read the staged bundle " + (staged / walk.unreadable).string() +
                   ": " + walk.unreadable_reason);
  }
  return RecordedBundle{std::move(format), std::move(path), std::move(walk.digest),
                        std::move(walk.entries)};
}

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string install_record_text(const InstallRecord& record) {
  json bundles = json::array();
  for (const auto& b : record.bundles) {
    json entries = json::array();
    for (const auto& e : b.entries) {
      json entry = {{"path", e.path}, {"type", entry_type_name(e.type)}, {"mode", e.mode}};
      if (e.type == EntryType::file) entry["sha256"] = e.detail;
      if (e.type == EntryType::link) entry["target"] = e.detail;
      entries.push_back(std::move(entry));
    }
    bundles.push_back({{"format", b.format},
                       {"path", b.path},
                       {"digest", b.digest},
                       {"entries", std::move(entries)}});
  }
  const json root = {{"product", record.product},
                     {"version", record.version},
                     {"installedAt", record.installedAt},
                     {"bundles", std::move(bundles)}};
  // Names that are not UTF-8 cannot be written as they are; they then read as differing.
  return root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Result<InstallRecord> parse_install_record(std::string_view text) {
  json root = json::parse(text, nullptr, false);
  if (root.is_discarded()) return Failure(std::string("it is not valid JSON"));
  if (!root.is_object()) return Failure(std::string("it is not a JSON object"));
  InstallRecord record;
  for (auto [key, field] : {std::pair{"product", &InstallRecord::product},
                            std::pair{"version", &InstallRecord::version},
                            std::pair{"installedAt", &InstallRecord::installedAt}}) {
    auto value = text_field(root, key, "it ");
    if (!value) return Failure(value.error());
    record.*field = std::move(*value);
  }
  const auto bundles = root.find("bundles");
  if (bundles == root.end() || !bundles->is_array()) {
    return Failure(std::string("it has no \"bundles\" list"));
  }
  std::set<std::string> formats;
  for (std::size_t i = 0; i < bundles->size(); ++i) {
    auto bundle = read_bundle((*bundles)[i], "bundle " + std::to_string(i + 1) + " ");
    if (!bundle) return Failure(bundle.error());
    if (!formats.insert(bundle->format).second) {
      return Failure("bundle " + std::to_string(i + 1) + " repeats the format " + bundle->format);
    }
    record.bundles.push_back(std::move(*bundle));
  }
  return record;
}

namespace {

// The owner's alone: owned by `owner` (root, or the user of a user's install) and writable by no
// group and no other user.
bool owners_alone(const struct stat& st, uid_t owner) {
  return st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Result<std::optional<InstallRecord>> read_record(const fs::path& path, bool trusted,
                                                 uid_t owner = 0) {
  // Neither a link nor something that is not a file: a link could lead anywhere, and a FIFO would
  // hold the reader until someone writes to it.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  const std::string damaged = "The install record " + path.string() + " is damaged: ";
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    if (errno == ELOOP) {
      return Failure(Error(ErrorKind::record_damaged, damaged + "it is a symbolic link"));
    }
    return Failure(os_error("Could not read the install record " + path.string() + ": ", errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    return Failure(os_error("Could not read the install record " + path.string() + ": ", errno));
  }
  if (!S_ISREG(st.st_mode))
    return Failure(Error(ErrorKind::record_damaged, damaged + "it is not a file"));
  if (trusted) {
    // What anyone but the administrator could have written (a record staged by the desktop
    // user's processes, a folder left writable to all) says nothing about what root put where.
    struct stat folder;
    const bool folder_sound = ::lstat(path.parent_path().c_str(), &folder) == 0 &&
                              S_ISDIR(folder.st_mode) && owners_alone(folder, owner);
    if (!owners_alone(st, owner) || !folder_sound) {
      return Failure(
          Error(ErrorKind::record_damaged,
                damaged + (owner == 0 ? "it or its folder is not the administrator's alone"
                                      : "it or its folder is not the user's alone")));
    }
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxRecordBytes) {
    return Failure(Error(ErrorKind::record_damaged, damaged + "it is far too large"));
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure("Could not read the install record " + path.string() + ": " +
                     os_error_text(errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxRecordBytes)
      return Failure(Error(ErrorKind::record_damaged, damaged + "it is far too large"));
  }
  auto record = parse_install_record(text);
  if (!record) return Failure(Error(ErrorKind::record_damaged, damaged + record.error()));
  return std::optional<InstallRecord>(std::move(*record));
}

}  // namespace

Result<std::optional<InstallRecord>> read_install_record(const fs::path& path) {
  return read_record(path, false);
}

Result<std::optional<InstallRecord>> read_trusted_install_record(const fs::path& path,
                                                                 uid_t owner) {
  return read_record(path, true, owner);
}

std::string_view bundle_state_name(BundleState::State state) {
  switch (state) {
    case BundleState::State::intact:
      return "intact";
    case BundleState::State::missing:
      return "missing";
    case BundleState::State::differs:
      break;
  }
  return "differs";
}

std::vector<BundleState> verify_installed(const InstallRecord& record) {
  std::vector<BundleState> states;
  for (const auto& bundle : record.bundles) {
    BundleState state{bundle.format, bundle.path, BundleState::State::intact, {}};
    const TreeDigest walk = digest_tree(bundle.path);
    if (walk.entries.empty()) {
      state.state = BundleState::State::missing;
    } else if (auto at = first_difference(bundle.entries, walk.entries)) {
      state.state = BundleState::State::differs;
      state.firstDifference = std::move(*at);
    }
    states.push_back(std::move(state));
  }
  return states;
}

Result<std::optional<Verification>> verify_installation(const std::optional<fs::path>& record) {
  const auto& info = product_info();
  if (!info) return Failure(info.error());
  auto read = read_install_record(record.value_or(install_record_path(*info)));
  if (!read) return Failure(read.error());
  if (!*read) return std::optional<Verification>();
  Verification verification{std::move(**read), {}};
  verification.bundles = verify_installed(verification.record);
  return std::optional<Verification>(std::move(verification));
}

Result<std::optional<Verification>> verify_installation(InstallScope scope) {
  const auto& info = product_info();
  if (!info) return Failure(info.error());
  auto path = install_record_path(*info, scope);
  if (!path) return Failure(path.error());
  return verify_installation(std::optional<fs::path>(*path));
}

json verification_json(const Verification& verification) {
  json formats = json::array(), bundles = json::array();
  for (const auto& b : verification.record.bundles) formats.push_back(b.format);
  for (const auto& b : verification.bundles) {
    json bundle = {{"format", b.format}, {"path", b.path}, {"state", bundle_state_name(b.state)}};
    if (b.state == BundleState::State::differs) bundle["firstDifference"] = b.firstDifference;
    bundles.push_back(std::move(bundle));
  }
  return {{"product", verification.record.product},
          {"version", verification.record.version},
          {"formats", std::move(formats)},
          {"bundles", std::move(bundles)}};
}

}  // namespace harmoloom
