// What each bundle of a payload holds once the system's tool has unpacked it: every item's path,
// type, mode and content digest (or link target). The installer embeds this beside the payload,
// so that what it copies with administrator rights is checked against the payload itself and not
// against the unpacked copy in the user's own folder, which anything the user runs can change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/digest.hpp"

namespace pack {

class ManifestBuilder {
 public:
  // One archive entry, in archive order: its name as read, its type, its permission bits, and
  // the SHA-256 of its data (a file) or its target (a link). `companion_data` holds the data of a
  // file that may be an AppleDouble companion ("._NAME"); empty otherwise.
  void add(std::string_view name, harmoloom::EntryType type, unsigned mode, std::string detail,
           std::vector<std::uint8_t> companion_data = {});

  // The version the bundle's Contents/Info.plist says (CFBundleShortVersionString).
  void set_version(const std::string& bundle, std::string version);

  // Whether `name`, a file entry of `size` bytes, needs its data kept for `add`.
  static bool may_be_companion(std::string_view name, std::int64_t size);

  // The manifest of the given top-level bundles as JSON text:
  //   {"bundles": {"NAME": [{"path": ".", "type": "dir", "mode": 493}, {"path": "Contents/x",
  //     "type": "file", "mode": 420, "sha256": "..."}, {"path": "l", "type": "link", "mode": 493,
  //     "target": "x"}, ...]}}
  //  "companions": {"NAME": ["Contents/._Info.plist", ...]},
  //  "versions": {"NAME": "1.0.1", ...}}
  // in walk order. A folder the archive implies but does not hold as an entry has no "mode": the
  // unpacking tool makes it with a mode of its own choosing. "companions" lists the AppleDouble
  // companions inside each bundle that unpack as their item's metadata rather than as files;
  // "versions" the version of each bundle that says one.
  std::string json(const std::set<std::string>& bundles) const;

 private:
  struct Item {
    std::string path;  // components joined by "/", without empty or "." components
    harmoloom::EntryType type;
    unsigned mode;
    std::string detail;
    std::vector<std::uint8_t> companion_data;
  };
  std::vector<Item> items_;
  std::map<std::string, std::string> versions_;
};

}  // namespace pack
