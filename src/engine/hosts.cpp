// The table of plug-in hosts and how a running process is matched against it.
#include "engine/hosts.hpp"

#include <algorithm>

namespace harmoloom {

namespace {

// The executables as their application bundles name them on macOS; the lower-case names are
// those of the Linux builds where a host has one.
constexpr HostApplication kHosts[] = {
    {"Logic Pro", {"Logic Pro X", "Logic Pro"}},
    {"GarageBand", {"GarageBand"}},
    {"MainStage", {"MainStage", "MainStage 3"}},
    {"Ableton Live", {"Live"}},
    {"Pro Tools", {"ProTools"}},
    {"Cubase", {"Cubase"}},
    {"Nuendo", {"Nuendo"}},
    {"Studio One", {"Studio One"}},
    {"Bitwig Studio", {"Bitwig Studio", "bitwig-studio"}},
    {"REAPER", {"REAPER", "reaper"}},
    {"FL Studio", {"FL Studio", "OsxFL"}},
    {"Reason", {"Reason"}},
    {"Digital Performer", {"Digital Performer"}},
    {"Luna", {"LUNA"}},
    {"Audacity", {"Audacity", "audacity"}},
};

// `name` is `listed`, or `listed`, a blank and a version number ("Cubase 13", "Reason 12.5").
bool matches(std::string_view name, std::string_view listed) {
  if (listed.empty() || !name.starts_with(listed)) return false;
  const std::string_view rest = name.substr(listed.size());
  if (rest.empty()) return true;
  if (rest.size() < 2 || rest[0] != ' ' || rest[1] < '0' || rest[1] > '9') return false;
  return std::all_of(rest.begin() + 1, rest.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

std::span<const HostApplication> host_applications() { return kHosts; }

const HostApplication* host_of_executable(std::string_view executable_path) {
  const std::size_t slash = executable_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? executable_path : executable_path.substr(slash + 1);
  for (const auto& host : kHosts) {
    for (const auto listed : host.executables) {
      if (matches(name, listed)) return &host;
    }
  }
  return nullptr;
}

std::vector<RunningHost> hosts_among(std::span<const RunningProcess> processes) {
  std::vector<RunningHost> found;
  for (const auto& process : processes) {
    const HostApplication* host = host_of_executable(process.executable);
    if (!host) continue;
    const auto same = std::find_if(found.begin(), found.end(),
                                   [&](const RunningHost& h) { return h.name == host->name; });
    if (same == found.end()) {
      found.push_back({std::string(host->name), process.pid});
    } else {
      same->pid = std::min(same->pid, process.pid);
    }
  }
  std::sort(found.begin(), found.end(),
            [](const RunningHost& a, const RunningHost& b) { return a.name < b.name; });
  return found;
}

std::vector<RunningHost> running_hosts() { return hosts_among(running_processes()); }

}  // namespace harmoloom
