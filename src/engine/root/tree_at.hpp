// Trees under a folder descriptor, never followed through a link: their removal, the settling of
// a fresh copy (its owner, its modes) and its reading, every file hashed on several threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/digest.hpp"
#include "engine/result.hpp"

namespace harmoloom::root {

// Removes `name` in the folder `dir` and everything below it; a link goes, not what it leads to.
// Nothing there is success.
Result<> remove_tree_at(int dir, const std::string& name);

// What a fresh copy is made before it is read.
struct Settling {
  uid_t uid = 0;  // every item's owner (links themselves included)
  gid_t gid = 0;
  // Folders (relative paths, "." the tree itself) made 0755: the archive gives them no mode.
  std::vector<std::string> unlisted_folders{};
  // Companions (relative paths) the unpacking should have applied as metadata: removed if left
  // as files.
  std::vector<std::string> companions{};
  // Extended attributes (macOS names) taken off every item: the download mark a payload may carry
  // from the maker's machine, which would make the system question every load of the plug-in.
  std::vector<std::string> attributes_removed{"com.apple.quarantine"};
};

// Files whose bytes are known ahead (relative paths): those bytes and their SHA-256, lower-case
// hex. A file of the tree that holds exactly these bytes reads with that digest, compared rather
// than hashed again; any other is hashed. The digest must be of the bytes: it is what the reading
// then says the file holds.
struct KnownContent {
  std::span<const std::uint8_t> bytes;
  std::string digest;
};
using KnownContents = std::map<std::string, KnownContent, std::less<>>;

// Settles the tree at `dir`/`name` (owner, no setuid or setgid bit, the unlisted folders' mode,
// no companions left as files) and reads it in the order of `digest_tree`.
Result<std::vector<TreeEntry>> settle_and_read_at(int dir, const std::string& name,
                                                  const Settling& settling,
                                                  const KnownContents& known = {});

// Reads the tree at `dir`/`name` as it is.
Result<std::vector<TreeEntry>> read_tree_at(int dir, const std::string& name);

// The first item, in walk order, where `found` and `expected` part ("." for the tree itself);
// nothing when they agree. A link's mode means nothing and is not compared.
std::optional<std::string> first_difference_at(std::span<const TreeEntry> expected,
                                               std::span<const TreeEntry> found);

}  // namespace harmoloom::root
