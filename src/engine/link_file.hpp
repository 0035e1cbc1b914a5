// The per-user link file that records the sound-library folder for the plug-in.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/records.hpp"
#include "engine/result.hpp"

namespace harmoloom {

// $HOME/Library/Application Support/{company}/{product}/LinkOSX
Result<std::filesystem::path> link_file_path(const InstallerInfo& info);

// Records `library_path` as the file's whole content.
Result<> write_link_file(const InstallerInfo& info, std::string_view library_path);

// The user a root run records the sound library for, and that user's home: the user who ran sudo
// (SUDO_USER), else the user at the console (the owner of /dev/console), else the owner of HOME
// (root itself when HOME is root's own); nothing when none of these is known.
struct LinkOwner {
  uid_t uid;
  gid_t gid;
  std::string name;
  std::filesystem::path home;
};
std::optional<LinkOwner> link_owner_for_root();

// Runs `work` with `owner`'s rights alone: as root the process acts as that user meanwhile (its
// user and groups), so what `work` creates is the user's and what it reads is what the user may
// read, however the user laid out the folders on the way. Already that user, it just runs.
// "Could not act as {name} to {purpose}: ..." when the process cannot become the user.
Result<> with_rights_of(const LinkOwner& owner, std::string_view purpose,
                        const std::function<Result<>()>& work);

// As root: writes the link file in `owner`'s home with `owner`'s rights alone, so nothing of
// root's lands in a home root does not own.
Result<> write_link_file_as(const LinkOwner& owner, const InstallerInfo& info,
                            std::string_view library_path);

// Creates the library folder (and what is missing on its way); as root for `owner`, with that
// user's rights, so the folder the plug-in keeps its sounds in is the user's.
Result<> create_library_folder(const std::string& folder,
                               const std::optional<LinkOwner>& owner = std::nullopt);

// The recorded folder, trimmed; nothing when there is no file or nothing but white space. As root,
// the file of the user link_owner_for_root names, read with that user's rights; a link in its
// place is never followed.
Result<std::optional<std::string>> read_link_file(const InstallerInfo& info);

// The body of `get_default_library_path`.
Result<std::optional<std::string>> get_default_library_path();

}  // namespace harmoloom
