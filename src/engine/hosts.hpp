// The plug-in hosts that are running: a host keeps the plug-in it loaded until it is opened again,
// so an install while one runs is worth a word to the user.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace harmoloom {

// A host as people call it, and the names of the executable inside its application bundle
// ("Logic Pro X.app/Contents/MacOS/Logic Pro X"). A listed name also matches when followed by a
// blank and a version number ("Cubase" matches "Cubase 13").
struct HostApplication {
  std::string_view name;
  std::array<std::string_view, 3> executables;
};

std::span<const HostApplication> host_applications();

// A process and the full path of its executable.
struct RunningProcess {
  int pid;
  std::string executable;
};

// Every process whose executable this process may know. Each system lists them its own way (see
// the platform files); a process that ends meanwhile, or whose executable is hidden from us, is
// left out.
std::vector<RunningProcess> running_processes();

// The host whose executable this is (matched by the path's last component), if any.
const HostApplication* host_of_executable(std::string_view executable_path);

struct RunningHost {
  std::string name;
  int pid;
  bool operator==(const RunningHost&) const = default;
};

// Each host among `processes` once (its lowest process number), sorted by name.
std::vector<RunningHost> hosts_among(std::span<const RunningProcess> processes);

// The hosts running now.
std::vector<RunningHost> running_hosts();

}  // namespace harmoloom
