// What a bundle holds, as a canonical walk, and its content digest: what the install record keeps
// and what verification compares.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace harmoloom {

enum class EntryType { directory, file, link, other };

// One item of a tree. `path` is relative to the tree's root ("." for the root itself, then
// "Contents", "Contents/MacOS/Harmoloom", ...); `mode` the permission bits (07777); `detail` the
// link target for a link, the SHA-256 of the bytes (lower-case hex) for a file, empty otherwise.
struct TreeEntry {
  std::string path;
  EntryType type = EntryType::other;
  unsigned mode = 0;
  std::string detail;
  bool operator==(const TreeEntry&) const = default;
};

struct TreeDigest {
  std::vector<TreeEntry> entries;  // in walk order
  std::string digest;              // SHA-256 of the walk, lower-case hex
  // The first entry whose bytes, listing or link could not be read ("" when all could), and why.
  std::string unreadable;
  std::string unreadable_reason;
};

// The walk: depth first, each folder's names in byte order, links not followed (the root
// included). Nothing at `root` gives an empty walk.
TreeDigest digest_tree(const std::filesystem::path& root);

// The digest of a walk: SHA-256 over each entry's path, type, mode and detail, each field ended
// by a NUL (no field can hold one), so a file's bytes enter through their own SHA-256.
std::string digest_of_entries(std::span<const TreeEntry> entries);

// Lower-case hex of a digest's bytes; the SHA-256 of some bytes as such.
std::string hex_of(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// The text by which the root command checks a copy it made with nothing but the system's shell
// tools: one line per item in the byte order of its "./" path, each a directory's or file's mode
// as `ls -l` shows it (a link: "l") and its path, then "= SHA-256" under a file and "> target"
// under a link. Its SHA-256 is what the command compares.
std::string copy_listing(std::span<const TreeEntry> entries);

// Walk order of two relative paths: by components, the root first.
bool walk_order_less(std::string_view a, std::string_view b);

std::string_view entry_type_name(EntryType type);  // "dir", "file", "link", "other"
bool entry_type_from_name(std::string_view name, EntryType& type);

}  // namespace harmoloom
