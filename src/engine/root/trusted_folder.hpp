// The folders root may write into: each opened from "/" one component at a time without following
// a link, and refused unless every folder on the way belongs to someone trusted and no one else
// may change it. Everything root then does there goes through the descriptor this gives, so a
// folder renamed or a link planted after the check changes nothing.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/result.hpp"
#include "platform/unique_fd.hpp"

namespace harmoloom::root {

// Who may own and who may write the folders on the way. Root always may; `owner` is the one user
// besides root (root itself for an install for all users, the user for an install for one user),
// and `groups` the groups whose members may write there (the administrators' groups).
struct TrustRule {
  uid_t owner = 0;
  std::vector<gid_t> groups{};
};

// For all users: root, and the groups `wheel` and `admin` where the system has them (gid 0 too).
TrustRule administrators_rule();

// Opens `folder` (absolute) as a folder root may write into. With `create`, the folders missing
// on the way are made (0755, the rule's owner's) and checked like the others. A refusal is of
// kind `no_rights` and names the folder at fault and why.
Result<platform::UniqueFd> open_trusted_folder(const std::filesystem::path& folder,
                                               const TrustRule& rule, bool create = true);

// The same check without changing anything, for a caller that may not create what is missing
// (the unprivileged side before the prompt): what exists must pass; the rest root makes itself.
Result<> check_trusted_folder(const std::filesystem::path& folder, const TrustRule& rule);

}  // namespace harmoloom::root
