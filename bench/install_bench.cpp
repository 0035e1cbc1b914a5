// The whole install path against the same work done by common tools, in the same run.
//
//   install_bench [--runs N] [--scratch DIR]
//
// Ours: install_plugins_impl with all three formats into temporary destination folders (payload
// write, unpack, digests and the install record, the elevated copy beside each destination and
// the swap into place through the statement runner, clean-up), on a worker thread while
// the main thread runs the event loop, as in the application. Peers, from a payload file already
// on disk: `unzip -q` + `cp -a` and `bsdtar -xpf` + `cp -a` of the three bundles into the same
// kind of folders, then removing their staging folder. Rounds interleave the three so that a
// busy machine weighs on each alike. Then the content digest of the unpacked bundles against
// sha256sum over the same files. Prints key=value lines (milliseconds, medians).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/digest.hpp"
#include "engine/install.hpp"
#include "engine/own_executable.hpp"
#include "engine/payload.hpp"
#include "platform/block_file.hpp"
#include "platform/tools.hpp"
#include "shell/app.hpp"
#include "shell/event_loop.hpp"
#include "window/main_thread_script.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kPeerScript = R"(set -e
tool=$1 payload=$2 stage=$3 dest=$4
mkdir -p "$stage"
case $tool in
  unzip) unzip -q "$payload" -d "$stage" ;;
  bsdtar) bsdtar -xpf "$payload" -C "$stage" ;;
esac
mkdir -p "$dest/VST3" "$dest/Components" "$dest/AAX"
cp -a "$stage/Harmoloom.vst3" "$dest/VST3/"
cp -a "$stage/Harmoloom.component" "$dest/Components/"
cp -a "$stage/Harmoloom.aaxplugin" "$dest/AAX/"
rm -rf "$stage"
)";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool installed(const fs::path& dest) {
  for (const char* b :
       {"VST3/Harmoloom.vst3", "Components/Harmoloom.component", "AAX/Harmoloom.aaxplugin"}) {
    std::error_code ec;
    if (fs::file_size(dest / b / "Contents/MacOS/Harmoloom", ec) == 0 || ec) return false;
  }
  return true;
}

// One request as the application runs it; returns its time, or a negative value on failure.
double run_ours(const fs::path& root) {
  const fs::path dest = root / "dest";
  harmoloom::InstallOptions options{(root / "lib").string(), (dest / "VST3").string(),
                                    (dest / "Components").string(), (dest / "AAX").string()};
  auto loop = shell::EventLoop::create();
  shell::AppHandle app(loop);
  harmoloom::Result<> result;
  const auto start = Clock::now();
  std::thread worker([&] {
    result = harmoloom::install_plugins_impl(harmoloom::elevate_on_main_thread(app, "Harmoloom"),
                                             options, root / "install-record.json");
    (void)app.run_on_main_thread([loop] { loop->quit(); });
  });
  loop->run();
  worker.join();
  const double ms = ms_since(start);
  if (!result) {
    std::fprintf(stderr, "install_bench: our install failed: %s\n", result.error().c_str());
    return -1;
  }
  if (!installed(dest)) {
    std::fprintf(stderr, "install_bench: our install left a bundle incomplete\n");
    return -1;
  }
  return ms;
}

double run_peer(const std::string& tool, const fs::path& payload, const fs::path& root) {
  const fs::path dest = root / "dest";
  const std::string stage = (root / "stage").string();
  std::vector<std::string> args = {"sh",  "-c",         kPeerScript, "sh", tool, payload.string(),
                                   stage, dest.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  int status = -1;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv.data(), environ) == 0)
    waitpid(pid, &status, 0);
  const double ms = ms_since(start);
  if (status != 0 || !installed(dest)) {
    std::fprintf(stderr, "install_bench: %s + cp -a failed (status %d)\n", tool.c_str(), status);
    return -1;
  }
  return ms;
}

// Runs `sh -c script sh args...`; returns its time, or a negative value when it failed.
double run_shell(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"sh", "-c", script, "sh"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  int status = -1;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv.data(), environ) == 0)
    waitpid(pid, &status, 0);
  return status == 0 ? ms_since(start) : -1;
}

const char* const kBundleNames[] = {"Harmoloom.vst3", "Harmoloom.component", "Harmoloom.aaxplugin"};

// The digests the install computes of the staged bundles, one bundle after the other on one
// thread (the install spreads them over two), against sha256sum over the same files. Both read
// from the page cache: the bundles were just unpacked, as in an install.
bool digest_rounds(const fs::path& payload, const fs::path& dir, int runs,
                   std::vector<double>& ours, std::vector<double>& peer, std::uintmax_t& bytes) {
  fs::create_directories(dir);
  if (run_shell("\"$1\" -xk \"$2\" \"$3\"",
                {platform::ditto_path(), payload.string(), dir.string()}) < 0) {
    std::fprintf(stderr, "install_bench: unpacking for the digest failed\n");
    return false;
  }
  bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && !e.is_symlink()) bytes += e.file_size();
  }
  for (int round = 0; round < runs; ++round) {
    const auto start = Clock::now();
    for (const char* name : kBundleNames) {
      const auto walk = harmoloom::digest_tree(dir / name);
      if (walk.entries.empty() || !walk.unreadable_reason.empty()) {
        std::fprintf(stderr, "install_bench: the digest of %s failed\n", name);
        return false;
      }
    }
    ours.push_back(ms_since(start));
    const double ms = run_shell(
        "cd \"$1\" && find Harmoloom.vst3 Harmoloom.component Harmoloom.aaxplugin -type f -print0 "
        "| xargs -0 sha256sum >/dev/null",
        {dir.string()});
    if (ms < 0) {
      std::fprintf(stderr, "install_bench: sha256sum failed\n");
      return false;
    }
    peer.push_back(ms);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  fs::path scratch = fs::current_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--scratch") scratch = argv[i + 1];
  }
  if (geteuid() != 0) {
    std::fprintf(
        stderr,
        "install_bench: needs root (the elevated copy runs without a prompt only as root)\n");
    return 2;
  }
  const fs::path root = scratch / ("install-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const fs::path payload = root / "payload.zip";
  {
    // The peers' copy of the payload is made the way the installer makes its own, so that making
    // it does not read the embedded block into memory ahead of our runs, as a fresh process has
    // not.
    const int fd = ::open(payload.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err =
        fd < 0 ? errno
               : platform::error_number(platform::write_block(fd, harmoloom::embedded_payload()));
    if (fd >= 0) ::close(fd);
    if (fd < 0 || err != 0) {
      std::fprintf(stderr, "install_bench: cannot write %s: %s\n", payload.c_str(),
                   std::strerror(fd < 0 ? errno : err));
      return 1;
    }
  }
  // The root command runs a verified copy of the installer itself, which this program is not.
  harmoloom::keep_executable_for_root(HARMOLOOM_INSTALLER);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("TMPDIR", (root / "tmp").c_str(), 1);

  std::vector<double> ours, unzip, bsdtar;
  bool failed = false;
  for (int round = 0; round < runs && !failed; ++round) {
    for (int which = 0; which < 3 && !failed; ++which) {
      const fs::path run_root = root / "run";
      fs::create_directories(run_root);
      const double ms = which == 0   ? run_ours(run_root)
                        : which == 1 ? run_peer("unzip", payload, run_root)
                                     : run_peer("bsdtar", payload, run_root);
      failed = ms < 0;
      (which == 0 ? ours : which == 1 ? unzip : bsdtar).push_back(ms);
      fs::remove_all(run_root);
      ::sync();
    }
  }
  std::vector<double> digest_ours, digest_peer;
  std::uintmax_t digest_bytes = 0;
  if (!failed) {
    failed = !digest_rounds(payload, root / "digest", std::max(runs, 3), digest_ours, digest_peer,
                            digest_bytes);
  }
  fs::remove_all(root);
  if (failed) return 1;
  std::printf("install_payload_bytes=%zu\n", harmoloom::embedded_payload().size());
  std::printf("install_runs=%d\n", runs);
  std::printf("install_ours_ms=%.1f\n", median(ours));
  std::printf("install_unzip_cp_ms=%.1f\n", median(unzip));
  std::printf("install_bsdtar_cp_ms=%.1f\n", median(bsdtar));
  std::printf("digest_bytes=%ju\n", digest_bytes);
  std::printf("digest_ours_ms=%.1f\n", median(digest_ours));
  std::printf("digest_sha256sum_ms=%.1f\n", median(digest_peer));
  return 0;
}
