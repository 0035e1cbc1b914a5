// The two records that cross or feed the command surface, and how they are read.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/formats.hpp"
#include "engine/result.hpp"

namespace harmoloom {

// For whom an install is: all users (the system's plug-in folders, with administrator rights) or
// this user alone (the user's own folders, with the user's own rights and no password).
enum class InstallScope { system, user };

// One check or install request from the page. An absent folder: that format is not wanted.
struct InstallOptions {
  std::string libraryPath;
  // Each format's folder, in the format table's order.
  std::array<std::optional<std::string>, kFormatCount> destinations{};
  // The request's "scope": "system" (or none) or "user".
  InstallScope scope = InstallScope::system;

  std::optional<std::string>& destination(PluginFormat format) {
    return destinations[format_index(format)];
  }
  const std::optional<std::string>& destination(PluginFormat format) const {
    return destinations[format_index(format)];
  }
};

// The product information file: who makes the product and what it is called, and what follows
// from that unless the file says otherwise.
struct InstallerInfo {
  std::string company;
  std::string product;
  // The executable inside each bundle (Contents/MacOS/{executable}); the product's name.
  std::string executable{};
  // The installer application's identifier; "com.{company}.{product}Installer".
  std::string bundleIdentifier{};
  // The sound library's default folder; "/Users/Shared/{company}/{product}".
  std::string libraryFolder{};
};

// The identifier of the package that installs the application, and the plug-in with it:
// "{bundleIdentifier}.pkg", as scripts/release-mac.sh names it.
std::string package_identifier(const InstallerInfo& info);

// Reads an InstallOptions from an object (by key) or a four-element array (by position); the
// failure is the reason text of an argument error.
Result<InstallOptions> read_install_options(const nlohmann::json& value);

// Reads a string argument; the failure is the reason text.
Result<std::string> read_string(const nlohmann::json& value);

// The reader's description of a JSON value's kind, as used in "invalid type: {found}, ...".
std::string describe_json_value(const nlohmann::json& value);

// The embedded product information file, as text.
std::string_view embedded_info_json();

// Parses product information; `text` defaults to the embedded file. Fields the file leaves out
// are filled in from the company and product names.
Result<InstallerInfo> installer_info(std::string_view text = embedded_info_json());

}  // namespace harmoloom
