// The pre-flight reading: what an install with given options would meet, told before anything is
// asked or written. For each chosen format the bundle in place and its version against the
// payload's, the hosts running, the space per volume, and copies of ours in the other place hosts
// look (the user's folders against the system's).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats.hpp"
#include "engine/hosts.hpp"
#include "engine/payload_contents.hpp"
#include "engine/records.hpp"
#include "engine/result.hpp"
#include "engine/space.hpp"

namespace harmoloom {

// The installed bundle's version against the payload's.
enum class VersionComparison {
  not_installed,  // no bundle there
  older,          // installed is older: an update
  same,           // a reinstall
  newer,          // installed is newer: a downgrade
  unknown,        // a bundle is there, but a version cannot be read
};
std::string_view comparison_name(VersionComparison comparison);  // "notInstalled", "older", ...

struct FormatReading {
  PluginFormat format;
  std::string bundle_path;
  bool installed = false;
  std::optional<std::string> installed_version;
  std::optional<std::string> payload_version;
  VersionComparison comparison = VersionComparison::not_installed;
};

struct StrayBundle {
  PluginFormat format;
  std::string path;
  bool operator==(const StrayBundle&) const = default;
};

struct InstallationReading {
  std::optional<std::string> payload_version;
  std::vector<FormatReading> formats;  // the chosen formats, in the format table's order
  std::vector<RunningHost> hosts_running;
  std::vector<VolumeSpace> space;
  std::vector<StrayBundle> strays;
};

// The machine as the reading sees it; the real one by default, a made-up one in tests.
struct Surroundings {
  std::vector<RunningProcess> processes;
  // What the password prompt's command copies into root's temporary folder before root does
  // anything (the installer itself), when an install for all users goes through the prompt.
  std::optional<SpaceDemand> root_copy;
  // The user's home folder; nothing when HOME names none.
  std::optional<std::filesystem::path> home;
};
Surroundings current_surroundings();

// Where the install writes, and how much: beside each chosen bundle's destination, the bundle's
// own archive and its copy unpacked from it (both there at once, until the archive goes; the copy
// lies beside the bundle it replaces until the swap), and, for all users, `root_copy`.
std::vector<SpaceDemand> install_space_demands(const PayloadContents& payload,
                                               const InstallOptions& options,
                                               const std::optional<SpaceDemand>& root_copy);

// The bundles of ours in the other place than the one `options` installs to.
std::vector<StrayBundle> stray_bundles(const PayloadContents& payload,
                                       const InstallOptions& options,
                                       const std::optional<std::filesystem::path>& home);

InstallationReading read_installation(const PayloadContents& payload, const InstallOptions& options,
                                      const Surroundings& surroundings);

// The reading of the embedded payload against this machine; fails only when the payload itself
// cannot be read (with the existing-plug-in check's texts).
Result<InstallationReading> inspect_installation(const InstallOptions& options);

// The refusal of an install that would run out of space, before anything is written: the
// shortage text, or nothing when every volume has room (or the payload cannot be read, which the
// unpacking then reports).
std::optional<std::string> install_space_shortage(std::string_view product,
                                                  const InstallOptions& options);

// The reading as the page and the no-window mode's JSON give it, keys in lower camel case.
nlohmann::json installation_json(const InstallationReading& reading);
nlohmann::json format_reading_json(const FormatReading& reading);
nlohmann::json hosts_json(std::span<const RunningHost> hosts);
nlohmann::json strays_json(std::span<const StrayBundle> strays);

}  // namespace harmoloom
