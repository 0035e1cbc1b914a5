// The pre-flight reading and its JSON.
#include "engine/inspect.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/bundle_version.hpp"
#include "engine/install.hpp"
#include "engine/own_executable.hpp"
#include "engine/root/root_command.hpp"
#include "platform/tools.hpp"

namespace harmoloom {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string joined(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (!path.empty() && !path.ends_with('/')) path += '/';
  return path + name;
}

// A folder as a comparable absolute path: "/a/b/", "/a/./b" and "/a/b" are one folder.
fs::path comparable(const fs::path& folder) {
  std::error_code ec;
  fs::path whole = fs::absolute(folder, ec);
  if (ec) whole = folder;
  whole = whole.lexically_normal();
  if (!whole.has_filename() && whole.has_relative_path()) whole = whole.parent_path();
  return whole;
}

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

VersionComparison compare(bool installed, const std::optional<std::string>& installed_version,
                          const std::optional<std::string>& payload_version) {
  if (!installed) return VersionComparison::not_installed;
  if (!installed_version || !payload_version) return VersionComparison::unknown;
  const auto order = compare_versions(*installed_version, *payload_version);
  if (order < 0) return VersionComparison::older;
  if (order > 0) return VersionComparison::newer;
  return VersionComparison::same;
}

}  // namespace

std::string_view comparison_name(VersionComparison comparison) {
  switch (comparison) {
    case VersionComparison::not_installed:
      return "notInstalled";
    case VersionComparison::older:
      return "older";
    case VersionComparison::same:
      return "same";
    case VersionComparison::newer:
      return "newer";
    case VersionComparison::unknown:
      break;
  }
  return "unknown";
}

// Root itself runs the plan in its own process (no prompt, no copy); anyone else through the
// prompt's command, which copies the installer first. The installer's size is taken once: on a
// Mac it is a walk of the application bundle.
std::optional<SpaceDemand> root_copy_demand() {
  if (::geteuid() == 0) return std::nullopt;
  static const std::uint64_t bytes = root::root_copy_bytes({executable_for_root_path(), {}});
  return SpaceDemand{platform::root_temp_volume(), bytes};
}

Surroundings current_surroundings() {
  Surroundings here{running_processes(), root_copy_demand(), std::nullopt};
  if (const char* home = std::getenv("HOME"); home && *home) here.home = home;
  return here;
}

std::vector<SpaceDemand> install_space_demands(const PayloadContents& payload,
                                               const InstallOptions& options,
                                               const std::optional<SpaceDemand>& root_copy) {
  std::vector<SpaceDemand> demands;
  for (const auto& info : plugin_formats()) {
    const auto& destination = options.destination(info.format);
    const auto* bundle = payload.bundle(info.format);
    if (destination && bundle)
      demands.push_back({*destination, bundle->archive_bytes + bundle->unpacked_bytes});
  }
  // Nothing chosen asks for no rights; one's own folders are written with one's own.
  if (root_copy && !demands.empty() && options.scope != InstallScope::user)
    demands.push_back(*root_copy);
  return demands;
}

std::vector<StrayBundle> stray_bundles(const PayloadContents& payload,
                                       const InstallOptions& options,
                                       const std::optional<fs::path>& home) {
  std::vector<StrayBundle> strays;
  if (!home) return strays;
  for (const auto& info : plugin_formats()) {
    const auto& destination = options.destination(info.format);
    const auto* bundle = payload.bundle(info.format);
    if (!destination || !bundle || info.user_folder.empty()) continue;
    const fs::path system_folder(info.system_folder);
    const fs::path user_folder = *home / info.user_folder;
    const fs::path chosen = comparable(*destination);
    // A folder of one's own choosing is neither place: hosts look in these two only.
    fs::path other;
    if (chosen == comparable(system_folder)) {
      other = user_folder;
    } else if (chosen == comparable(user_folder)) {
      other = system_folder;
    } else {
      continue;
    }
    const std::string path = joined(other.string(), bundle->name);
    if (exists(path)) strays.push_back({info.format, path});
  }
  return strays;
}

InstallationReading read_installation(const PayloadContents& payload, const InstallOptions& options,
                                      const Surroundings& surroundings) {
  InstallationReading reading;
  reading.payload_version = payload.version();
  for (const auto& info : plugin_formats()) {
    const auto& destination = options.destination(info.format);
    const auto* bundle = payload.bundle(info.format);
    if (!destination || !bundle) continue;
    FormatReading format;
    format.format = info.format;
    format.bundle_path = joined(*destination, bundle->name);
    format.installed = exists(format.bundle_path);
    if (format.installed) format.installed_version = bundle_version(format.bundle_path);
    format.payload_version = bundle->version;
    format.comparison = compare(format.installed, format.installed_version, format.payload_version);
    reading.formats.push_back(std::move(format));
  }
  reading.hosts_running = hosts_among(surroundings.processes);
  reading.space = space_per_volume(install_space_demands(payload, options, surroundings.root_copy));
  reading.strays = stray_bundles(payload, options, surroundings.home);
  return reading;
}

Result<InstallationReading> inspect_installation(const InstallOptions& options) {
  const auto& payload = embedded_payload_contents();
  if (!payload) return Failure(payload.error());
  return read_installation(*payload, options, current_surroundings());
}

std::optional<std::string> install_space_shortage(std::string_view product,
                                                  const InstallOptions& options) {
  const auto& payload = embedded_payload_contents();
  if (!payload) return std::nullopt;
  const auto volumes =
      space_per_volume(install_space_demands(*payload, options, root_copy_demand()));
  std::string text = space_shortage_text(product, volumes);
  if (text.empty()) return std::nullopt;
  return text;
}

json format_reading_json(const FormatReading& reading) {
  return {{"format", format_key(reading.format)},
          {"bundlePath", reading.bundle_path},
          {"installed", reading.installed},
          {"installedVersion", optional_text(reading.installed_version)},
          {"payloadVersion", optional_text(reading.payload_version)},
          {"comparison", comparison_name(reading.comparison)}};
}

json hosts_json(std::span<const RunningHost> hosts) {
  json list = json::array();
  for (const auto& host : hosts) list.push_back({{"name", host.name}, {"pid", host.pid}});
  return list;
}

json strays_json(std::span<const StrayBundle> strays) {
  json list = json::array();
  for (const auto& stray : strays) {
    list.push_back({{"format", format_key(stray.format)}, {"path", stray.path}});
  }
  return list;
}

json installation_json(const InstallationReading& reading) {
  json formats = json::array();
  for (const auto& format : reading.formats) formats.push_back(format_reading_json(format));
  json space = json::array();
  for (const auto& volume : reading.space) {
    space.push_back({{"path", volume.path},
                     {"neededBytes", volume.needed_bytes},
                     {"freeBytes", volume.free_bytes},
                     {"enough", volume.enough()}});
  }
  return {{"payloadVersion", optional_text(reading.payload_version)},
          {"formats", std::move(formats)},
          {"hostsRunning", hosts_json(reading.hosts_running)},
          {"space", std::move(space)},
          {"strays", strays_json(reading.strays)}};
}

}  // namespace harmoloom
