// Trees under a folder descriptor, never followed through a link: their removal, the settling of
// a fresh copy (its owner, its modes) and its reading, every file hashed on several threads.
#pragma once

#include <sys/types.h>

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

// Settles the tree at `dir`/`name` (owner, no setuid or setgid bit, the unlisted folders' mode,
// no companions left as files) and reads it in the order of `digest_tree`.
Result<std::vector<TreeEntry>> settle_and_read_at(int dir, const std::string& name,
                                                  const Settling& settling);

// Reads the tree at `dir`/`name` as it is.
Result<std::vector<TreeEntry>> read_tree_at(int dir, const std::string& name);

// The first item, in walk order, where `found` and `expected` part ("." for the tree itself);
// nothing when they agree. A link's mode means nothing and is not compared.
std::optional<std::string> first_difference_at(std::span<const TreeEntry> expected,
                                               std::span<const TreeEntry> found);

}  // namespace harmoloom::root
