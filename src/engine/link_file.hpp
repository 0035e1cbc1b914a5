// The per-user link file that records the sound-library folder for the plug-in.
#pragma once

#include <sys/types.h>

#include <filesystem>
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

// As root: writes the link file in `owner`'s home with `owner`'s rights alone (the process acts as
// that user meanwhile, unless it is root), so whatever it creates there is the user's and nothing
// of root's lands in a home root does not own, however the home's folders are laid out.
Result<> write_link_file_as(const LinkOwner& owner, const InstallerInfo& info,
                            std::string_view library_path);

// The recorded folder, trimmed; nothing when there is no file or nothing but white space.
Result<std::optional<std::string>> read_link_file(const InstallerInfo& info);

// The body of `get_default_library_path`.
Result<std::optional<std::string>> get_default_library_path();

}  // namespace harmoloom
