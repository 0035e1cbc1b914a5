// Files as a Mac keeps them, for the Mac-only tests: extended attributes (the resource fork and
// Finder info among them) through the system's own calls, a plug-in bundle as a vendor's build
// leaves it, and a description of a whole tree for comparing two copies of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mac_files {

inline constexpr const char* kQuarantine = "com.apple.quarantine";
inline constexpr const char* kFinderInfo = "com.apple.FinderInfo";
inline constexpr const char* kResourceFork = "com.apple.ResourceFork";
// What a browser writes on a download; the copy command must take it off the installed bundles.
inline constexpr std::string_view kQuarantineValue = "0081;00000000;Browser;";

// An attribute of the path itself (a final link is not followed); nothing when it has none.
std::optional<std::string> attribute(const std::filesystem::path& path, const std::string& name);
// Sets an attribute of the path itself; throws when the system refuses.
void set_attribute(const std::filesystem::path& path, const std::string& name,
                   std::string_view value);

// A bundle like a vendor's: Contents/MacOS/Harmoloom (mode 0755) holding `executable`,
// Contents/Info.plist (0640) with an attribute of our own and a resource fork, a link
// Contents/Resources/Info.link, Finder info on the bundle folder, and, when `quarantined`, the
// download mark on the folder and the executable.
void make_bundle(const std::filesystem::path& bundle, std::string_view executable,
                 bool quarantined);

// Every item under `root`, one line each in path order: relative path, type, permission bits,
// link target or content, and the values of the attributes make_bundle sets (the quarantine mark
// left out). Two copies of a bundle that keep everything describe alike.
std::string describe_tree(const std::filesystem::path& root);

// The items under `root` that carry the quarantine mark, relative to it.
std::vector<std::string> quarantined_items(const std::filesystem::path& root);

}  // namespace mac_files
