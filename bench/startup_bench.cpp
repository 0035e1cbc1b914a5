// Start-up time and peak memory of a GUI program's whole process tree, up to the moment its page
// shows the menu screen.
//
//   startup_bench --probe PROBE.so [--runs N] [--settle MS] -- program args...
//
// Each run starts the program with the probe preloaded (see startup_probe.cpp) and samples the
// process tree (the program and every descendant: web process, network process, sandbox helpers)
// from /proc every few milliseconds, summing VmRSS and Pss. A run ends `settle` ms after the
// probe has reported the page's menu screen; the program is then ended. Prints key=value lines:
// medians over the runs of the time to the menu screen and of the peak sums.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

long long monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every live process below `root`, `root` included.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name may hold blanks; the fields after it start behind its closing parenthesis.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid) children[ppid].push_back(std::stoi(name));
  }
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (pid_t c : children[tree[i]]) tree.push_back(c);
  }
  return tree;
}

// A "Key:   N kB" field of a /proc file, in KiB; 0 when absent.
long long field_kib(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1);
  }
  return 0;
}

struct Run {
  double ms = -1;
  long long peak_rss_kib = 0;
  long long peak_pss_kib = 0;
};

std::optional<long long> mounted_at(const fs::path& probe_out) {
  std::ifstream in(probe_out);
  std::string word;
  long long ns;
  if (in >> word >> ns && word == "mounted") return ns;
  return std::nullopt;
}

// Ends the program and everything it started, and waits until all of it is gone: a web process
// that outlived its parent would still be writing into the run's folders (its caches) while the
// caller removes them, and would weigh on the next run. As a subreaper this process inherits the
// orphans, so waiting for its children covers the whole tree.
void end_run(pid_t pid) {
  for (pid_t p : process_tree(pid)) kill(p, SIGTERM);
  const long long start = monotonic_ns();
  bool killed = false;
  for (;;) {
    const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
    if (reaped < 0) return;  // no child left
    if (reaped > 0) continue;
    const long long waited = monotonic_ns() - start;
    if (!killed && waited > 5'000'000'000LL) {
      const auto tree = process_tree(getpid());
      for (std::size_t i = 1; i < tree.size(); ++i) kill(tree[i], SIGKILL);
      killed = true;
    }
    if (waited > 15'000'000'000LL) {
      std::fprintf(stderr, "startup_bench: processes of the run would not end\n");
      return;
    }
    usleep(10'000);
  }
}

Run run_once(const std::vector<std::string>& command, const fs::path& probe,
             const fs::path& probe_out, int settle_ms) {
  fs::remove(probe_out);
  Run run;
  const long long start = monotonic_ns();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("LD_PRELOAD", probe.c_str(), 1);
    setenv("HARMOLOOM_PROBE_OUT", probe_out.c_str(), 1);
    // A sanitized build would refuse a library loaded ahead of its runtime.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS",
           (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0:detect_leaks=0").c_str(),
           1);
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  std::optional<long long> mounted;
  const long long deadline = start + 60'000'000'000LL;
  for (;;) {
    long long rss = 0, pss = 0;
    for (pid_t p : process_tree(pid)) {
      const fs::path dir = fs::path("/proc") / std::to_string(p);
      rss += field_kib(dir / "status", "VmRSS");
      pss += field_kib(dir / "smaps_rollup", "Pss");
    }
    run.peak_rss_kib = std::max(run.peak_rss_kib, rss);
    run.peak_pss_kib = std::max(run.peak_pss_kib, pss);
    if (!mounted) mounted = mounted_at(probe_out);
    const long long now = monotonic_ns();
    if (mounted && now >= *mounted + settle_ms * 1'000'000LL) break;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid || now > deadline) {
      std::fprintf(stderr, "startup_bench: %s ended or hung before its page was shown\n",
                   command[0].c_str());
      end_run(pid);
      run.ms = -1;
      return run;
    }
    usleep(10'000);
  }
  run.ms = static_cast<double>(*mounted - start) / 1e6;
  end_run(pid);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int settle_ms = 500;
  fs::path probe;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    }
    if (i + 1 >= argc) break;
    if (arg == "--runs")
      runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--settle")
      settle_ms = std::atoi(argv[++i]);
    else if (arg == "--probe")
      probe = fs::absolute(argv[++i]);
  }
  if (command.empty() || probe.empty()) {
    std::fprintf(
        stderr,
        "usage: startup_bench --probe PROBE.so [--runs N] [--settle MS] -- program args...\n");
    return 2;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const fs::path probe_out =
      fs::temp_directory_path() / ("startup-probe-" + std::to_string(getpid()));
  // LD_PRELOAD splits its list at blanks and colons, and a checkout may sit under any folder
  // name: the probe is preloaded through a link of a plain name in a folder of our own, under /tmp
  // itself, as TMPDIR may point into the checkout too.
  std::string link_dir = "/tmp/startup-probe-XXXXXX";
  if (!mkdtemp(link_dir.data())) {
    std::perror("startup_bench: mkdtemp");
    return 1;
  }
  const fs::path probe_link = fs::path(link_dir) / "probe.so";
  fs::create_symlink(probe, probe_link);
  probe = probe_link;
  std::vector<double> ms, rss, pss;
  for (int r = 0; r < runs; ++r) {
    const Run run = run_once(command, probe, probe_out, settle_ms);
    if (run.ms < 0) {
      fs::remove_all(link_dir);
      return 1;
    }
    ms.push_back(run.ms);
    rss.push_back(static_cast<double>(run.peak_rss_kib));
    pss.push_back(static_cast<double>(run.peak_pss_kib));
  }
  fs::remove(probe_out);
  fs::remove_all(link_dir);
  std::printf("startup_ms=%.1f\npeak_rss_kib=%.0f\npeak_pss_kib=%.0f\n", median(ms), median(rss),
              median(pss));
  return 0;
}
