#include "manifest.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "emulation/appledouble.hpp"

namespace pack {

namespace {

using harmoloom::EntryType;

// The unpacking tool holds a companion in memory only up to this size; a larger one is a file.
constexpr std::int64_t kLargestCompanion = 64 * 1024 * 1024;

// "./a//b/" and "a/b" name the same item on disk.
std::string plain_name(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + std::string(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return out;
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The item "a/._b" describes: "a/b".
std::string companion_item(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string folder(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
  return folder + std::string(base_name(path).substr(2));
}

bool is_companion_name(std::string_view path) {
  const auto base = base_name(path);
  return base.size() > 2 && base.starts_with("._");
}

// Every folder above `path`: "a/b/c" gives "a" and "a/b".
std::vector<std::string> parents_of(const std::string& path) {
  std::vector<std::string> parents;
  for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    parents.push_back(path.substr(0, slash));
  return parents;
}

}  // namespace

bool ManifestBuilder::may_be_companion(std::string_view name, std::int64_t size) {
  return is_companion_name(plain_name(name)) && size >= 0 && size <= kLargestCompanion;
}

void ManifestBuilder::add(std::string_view name, EntryType type, unsigned mode, std::string detail,
                          std::vector<std::uint8_t> companion_data) {
  std::string path = plain_name(name);
  if (path.empty()) return;
  // The tool restores setuid and setgid bits for the superuser only, and the installer clears
  // them on what it copies as root.
  items_.push_back({std::move(path), type, mode & 07777 & ~06000u, std::move(detail),
                    std::move(companion_data)});
}

void ManifestBuilder::set_version(const std::string& bundle, std::string version) {
  versions_[bundle] = std::move(version);
}

std::string ManifestBuilder::json(const std::set<std::string>& bundles) const {
  // What lies on disk once unpacked: every item, the folders above them, and those companions
  // that could not be applied as metadata (an item missing, or not AppleDouble), which stay files.
  // Companions apply in archive order after every other item exists.
  std::set<std::string> exists;
  for (const auto& item : items_) {
    for (auto& parent : parents_of(item.path)) exists.insert(std::move(parent));
    const bool held = item.type == EntryType::file && !item.companion_data.empty();
    if (!held) exists.insert(item.path);
  }
  std::vector<const Item*> on_disk, applied;
  for (const auto& item : items_) {
    const bool held = item.type == EntryType::file && !item.companion_data.empty();
    if (held) {
      const bool applies = emulation::appledouble::has_signature(item.companion_data) &&
                           emulation::appledouble::parse(item.companion_data) &&
                           exists.contains(companion_item(item.path));
      if (applies) {
        applied.push_back(&item);
        continue;
      }
      exists.insert(item.path);
    }
    on_disk.push_back(&item);
  }

  nlohmann::json out = nlohmann::json::object(), companions = nlohmann::json::object(),
                 versions = nlohmann::json::object();
  for (const auto& bundle : bundles) {
    // That companions beside their items are applied is how the stand-in reads macOS's tool; should
    // a Mac leave one as a file, the installer removes it from its copy before checking it.
    nlohmann::json inside = nlohmann::json::array();
    for (const Item* item : applied) {
      if (item->path.starts_with(bundle + "/"))
        inside.push_back(item->path.substr(bundle.size() + 1));
    }
    companions[bundle] = std::move(inside);
    if (const auto version = versions_.find(bundle); version != versions_.end())
      versions[bundle] = version->second;
    // Relative path within the bundle -> entry; a later entry of the same name replaces an
    // earlier one, as it does on disk.
    std::map<std::string, harmoloom::TreeEntry> entries;
    std::set<std::string> implied, unlisted;
    for (const Item* item : on_disk) {
      if (item->path != bundle && !item->path.starts_with(bundle + "/")) continue;
      const std::string rel = item->path == bundle ? "." : item->path.substr(bundle.size() + 1);
      entries[rel] = {rel, item->type, item->mode, item->detail};
      if (rel == ".") continue;
      implied.insert(".");
      for (const auto& parent : parents_of(rel)) implied.insert(parent);
    }
    for (const auto& folder : implied) {
      if (entries.contains(folder)) continue;
      entries[folder] = {folder, EntryType::directory, 0, {}};
      unlisted.insert(folder);
    }
    std::vector<harmoloom::TreeEntry> walk;
    for (auto& [rel, entry] : entries) walk.push_back(std::move(entry));
    std::sort(walk.begin(), walk.end(), [](const auto& a, const auto& b) {
      return harmoloom::walk_order_less(a.path, b.path);
    });
    nlohmann::json listed = nlohmann::json::array();
    for (const auto& entry : walk) {
      nlohmann::json e = {{"path", entry.path},
                          {"type", std::string(harmoloom::entry_type_name(entry.type))}};
      if (!unlisted.contains(entry.path)) e["mode"] = entry.mode;
      if (entry.type == EntryType::file) e["sha256"] = entry.detail;
      if (entry.type == EntryType::link) e["target"] = entry.detail;
      listed.push_back(std::move(e));
    }
    out[bundle] = std::move(listed);
  }
  return nlohmann::json{{"bundles", std::move(out)},
                        {"companions", std::move(companions)},
                        {"versions", std::move(versions)}}
      .dump();
}

}  // namespace pack
