// The running hosts: the table's matching of executables, and real processes this test starts
// under a host's executable name.
#include "engine/hosts.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

extern char** environ;

namespace fs = std::filesystem;
using harmoloom::RunningHost;
using harmoloom::RunningProcess;

namespace {

// A small program started from a copy under another name, ended with the scope.
class NamedProcess {
 public:
  NamedProcess(const fs::path& folder, const std::string& name) {
    path_ = folder / name;
    fs::copy_file(fs::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep", path_);
    fs::permissions(path_, fs::perms(0755));
    std::vector<char*> argv{const_cast<char*>(path_.c_str()), const_cast<char*>("60"), nullptr};
    if (posix_spawn(&pid_, path_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~NamedProcess() { end(); }
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int pid() const { return pid_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  pid_t pid_ = -1;
};

bool listed(const std::vector<RunningProcess>& processes, int pid, const fs::path& path) {
  return std::any_of(processes.begin(), processes.end(), [&](const RunningProcess& p) {
    return p.pid == pid && p.executable == path.string();
  });
}

}  // namespace

TEST(Hosts, TheTableNamesTheCommonHosts) {
  std::vector<std::string> names;
  for (const auto& host : harmoloom::host_applications()) names.emplace_back(host.name);
  for (const char* name : {"Logic Pro", "GarageBand", "MainStage", "Ableton Live", "Pro Tools",
                           "Cubase", "Nuendo", "Studio One", "Bitwig Studio", "REAPER", "FL Studio",
                           "Reason", "Digital Performer", "Luna", "Audacity"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

TEST(Hosts, MatchedByTheExecutableInsideTheApplicationBundle) {
  struct Case {
    const char* executable;
    const char* host;  // nullptr: none
  };
  const Case cases[] = {
      {"/Applications/Logic Pro X.app/Contents/MacOS/Logic Pro X", "Logic Pro"},
      {"/Applications/Logic Pro.app/Contents/MacOS/Logic Pro", "Logic Pro"},
      {"/Applications/Ableton Live 12 Suite.app/Contents/MacOS/Live", "Ableton Live"},
      {"/Applications/Cubase 13.app/Contents/MacOS/Cubase 13", "Cubase"},
      {"/Applications/Reason 12.app/Contents/MacOS/Reason 12.5", "Reason"},
      {"/Applications/Pro Tools.app/Contents/MacOS/ProTools", "Pro Tools"},
      {"/Applications/MainStage 3.app/Contents/MacOS/MainStage 3", "MainStage"},
      {"/usr/bin/audacity", "Audacity"},
      {"REAPER", "REAPER"},
      // Names that only look alike.
      {"/Applications/Cubase 13.app/Contents/MacOS/Cubase13", nullptr},
      {"/usr/bin/Cubase 13 helper", nullptr},
      {"/usr/bin/Liveness", nullptr},
      {"/Applications/Logic Pro X.app/Contents/MacOS/Logic Pro X Helper", nullptr},
      {"/Applications/Logic Pro X.app/Contents/XPCServices/helper", nullptr},
      {"/usr/bin/live", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    const auto* host = harmoloom::host_of_executable(c.executable);
    if (!c.host) {
      EXPECT_EQ(host, nullptr) << host->name;
    } else {
      ASSERT_NE(host, nullptr);
      EXPECT_EQ(host->name, c.host);
    }
  }
}

TEST(Hosts, EachHostOnceWithItsLowestProcessNumberSortedByName) {
  const std::vector<RunningProcess> processes = {
      {900, "/Applications/REAPER.app/Contents/MacOS/REAPER"},
      {12, "/sbin/launchd"},
      {300, "/Applications/Logic Pro X.app/Contents/MacOS/Logic Pro X"},
      {40, "/Applications/REAPER.app/Contents/MacOS/REAPER"},
      {41, "/Applications/Ableton Live 11 Suite.app/Contents/MacOS/Live"},
  };
  EXPECT_EQ(harmoloom::hosts_among(processes),
            (std::vector<RunningHost>{{"Ableton Live", 41}, {"Logic Pro", 300}, {"REAPER", 40}}));
  EXPECT_EQ(harmoloom::hosts_among({}), std::vector<RunningHost>{});
}

TEST(Hosts, ProcessesStartedUnderAHostsNameAreFoundAndGoneWhenEnded) {
  testing_support::TempDir dir;
  // A name longer than the kernel's 15-character process name: the executable is what counts.
  NamedProcess logic(dir.path(), "Logic Pro X");
  NamedProcess performer(dir.path(), "Digital Performer");
  NamedProcess other(dir.path(), "Logic Pro X Helper");
  ASSERT_GT(logic.pid(), 0);
  ASSERT_GT(performer.pid(), 0);
  ASSERT_GT(other.pid(), 0);

  const auto processes = harmoloom::running_processes();
  EXPECT_TRUE(listed(processes, logic.pid(), logic.path()));
  EXPECT_TRUE(listed(processes, performer.pid(), performer.path()));
  const auto hosts = harmoloom::hosts_among(processes);
  auto pid_of = [&](const char* name) {
    const auto it = std::find_if(hosts.begin(), hosts.end(),
                                 [&](const RunningHost& h) { return h.name == name; });
    return it == hosts.end() ? -1 : it->pid;
  };
  // Another such process may run on this machine; ours then has a higher number.
  EXPECT_GT(pid_of("Logic Pro"), 0);
  EXPECT_LE(pid_of("Logic Pro"), logic.pid());
  EXPECT_GT(pid_of("Digital Performer"), 0);
  EXPECT_LE(pid_of("Digital Performer"), performer.pid());

  const int ended = logic.pid();
  logic.end();
  EXPECT_FALSE(listed(harmoloom::running_processes(), ended, logic.path()));
  const auto after = harmoloom::running_hosts();
  EXPECT_TRUE(std::none_of(after.begin(), after.end(),
                           [&](const RunningHost& h) { return h.pid == ended; }));
}
