// The whole install path against the same work done by common tools, in the same run.
//
//   install_bench [--runs N] [--scratch DIR] [--small yes] [--only install|many|large]
//
// Ours: install_plugins_impl with all three formats into temporary destination folders (payload
// write, unpack, digests and the install record, the elevated copy beside each destination and
// the swap into place through the statement runner, clean-up), on a worker thread while
// the main thread runs the event loop, as in the application. Peers, from a payload file already
// on disk: `unzip -q` + `cp -a` and `bsdtar -xpf` + `cp -a` of the three bundles into the same
// kind of folders, then removing their staging folder. Rounds interleave the three so that a
// busy machine weighs on each alike. Then the content digest of the unpacked bundles against
// sha256sum over the same files. Prints key=value lines (milliseconds, medians).
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/digest.hpp"
#include "engine/install.hpp"
#include "engine/own_executable.hpp"
#include "engine/payload.hpp"
#include "engine/payload_manifest.hpp"
#include "engine/root/root_run.hpp"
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
  if (v.empty()) return 0;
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

// A payload as makers ship them: the sample's entries, and in its VST3 bundle either `files` more
// files of `file_bytes` each or one file of `file_bytes`. Entries are stored, as sample content
// barely compresses.
bool write_larger_payload(const fs::path& out, std::size_t files, std::size_t file_bytes) {
  const auto sample = harmoloom::embedded_payload();
  archive* in = archive_read_new();
  archive_read_support_format_zip(in);
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  archive_write_set_options(zip, "zip:compression=store");
  bool ok = archive_read_open_memory(in, sample.data(), sample.size()) == ARCHIVE_OK &&
            archive_write_open_filename(zip, out.c_str()) == ARCHIVE_OK;
  std::vector<char> buffer(1 << 20);
  archive_entry* entry = nullptr;
  while (ok && archive_read_next_header(in, &entry) == ARCHIVE_OK) {
    ok = archive_write_header(zip, entry) == ARCHIVE_OK;
    for (la_ssize_t n; ok && (n = archive_read_data(in, buffer.data(), buffer.size())) > 0;)
      ok = archive_write_data(zip, buffer.data(), static_cast<std::size_t>(n)) == n;
  }
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  for (std::size_t i = 0; ok && i < files; ++i) {
    archive_entry* extra = archive_entry_new();
    const std::string name =
        "Harmoloom.vst3/Contents/Resources/Presets/" + std::to_string(i) + ".preset";
    archive_entry_set_pathname(extra, name.c_str());
    archive_entry_set_mode(extra, AE_IFREG | 0644);
    archive_entry_set_size(extra, static_cast<la_int64_t>(file_bytes));
    archive_entry_set_mtime(extra, 1700000000, 0);
    ok = archive_write_header(zip, extra) == ARCHIVE_OK;
    for (std::size_t left = file_bytes; ok && left > 0;) {
      const std::size_t n = std::min(left, buffer.size());
      for (std::size_t j = 0; j < n; ++j) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        buffer[j] = static_cast<char>(seed >> 56);
      }
      ok = archive_write_data(zip, buffer.data(), n) == static_cast<la_ssize_t>(n);
      left -= n;
    }
    archive_entry_free(extra);
  }
  ok = archive_write_close(zip) == ARCHIVE_OK && ok;
  archive_write_free(zip);
  archive_read_free(in);
  return ok;
}

// The list the build would write for `payload`: each bundle as the unpacking tool makes it.
bool manifest_of(const fs::path& payload, const fs::path& dir, harmoloom::PayloadManifest& out) {
  fs::create_directories(dir);
  if (run_shell("\"$1\" -xk \"$2\" \"$3\"",
                {platform::ditto_path(), payload.string(), dir.string()}) < 0)
    return false;
  for (const char* name : kBundleNames) {
    auto& listed = out[name];
    for (const auto& e : harmoloom::digest_tree(dir / name).entries)
      listed.entries.push_back({e, true});
  }
  fs::remove_all(dir);
  return true;
}

// The root side's whole run (unpacking each bundle beside its folder, the check of every item,
// the record, the swap) from a payload in memory, against bsdtar -xpf + cp -a of the same file.
bool larger_payload_rounds(const fs::path& root, std::size_t files, std::size_t file_bytes,
                           int runs, std::vector<double>& ours, std::vector<double>& peer) {
  const fs::path payload = root / "larger.zip";
  harmoloom::PayloadManifest manifest;
  if (!write_larger_payload(payload, files, file_bytes) ||
      !manifest_of(payload, root / "listing", manifest)) {
    std::fprintf(stderr, "install_bench: making the larger payload failed\n");
    return false;
  }
  const int fd = ::open(payload.c_str(), O_RDONLY | O_CLOEXEC);
  const auto size = static_cast<std::size_t>(fs::file_size(payload));
  void* mapped = fd < 0 ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (fd >= 0) ::close(fd);
  if (mapped == MAP_FAILED) return false;
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(mapped), size);
  bool ok = true;
  for (int round = 0; round < runs && ok; ++round) {
    const fs::path run_root = root / "run";
    harmoloom::root::RootPlan plan;
    plan.id = std::to_string(round);
    plan.record = (run_root / "record/install-record.json").string();
    plan.bundles = {{harmoloom::PluginFormat::Vst3, (run_root / "dest/VST3").string()},
                    {harmoloom::PluginFormat::AudioUnit, (run_root / "dest/Components").string()},
                    {harmoloom::PluginFormat::Aax, (run_root / "dest/AAX").string()}};
    fs::create_directories(run_root);
    const auto start = Clock::now();
    auto done = harmoloom::root::run_plan(plan, {}, bytes, manifest);
    ours.push_back(ms_since(start));
    if (!done || !installed(run_root / "dest")) {
      std::fprintf(stderr, "install_bench: the root side failed: %s\n",
                   done ? "a bundle is incomplete" : done.error().c_str());
      ok = false;
    }
    fs::remove_all(run_root);
    ::sync();
    fs::create_directories(run_root);
    const double ms = run_peer("bsdtar", payload, run_root);
    ok = ok && ms >= 0;
    peer.push_back(ms);
    fs::remove_all(run_root);
    ::sync();
  }
  ::munmap(mapped, size);
  fs::remove(payload);
  return ok;
}
}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  fs::path scratch = fs::current_path();
  // The larger payloads' sizes: a smoke run makes small ones.
  std::size_t many_files = 5000, large_file = std::size_t{1} << 30;
  // One row alone (install, many, large), for profiling it.
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--scratch") scratch = argv[i + 1];
    if (arg == "--only") only = argv[i + 1];
    if (arg == "--small" && std::string(argv[i + 1]) == "yes") {
      many_files = 50;
      large_file = 4 << 20;
    }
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
  const auto wanted = [&](const char* row) { return only.empty() || only == row; };
  for (int round = 0; round < runs && !failed && wanted("install"); ++round) {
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
  if (!failed && only.empty()) {
    failed = !digest_rounds(payload, root / "digest", std::max(runs, 3), digest_ours, digest_peer,
                            digest_bytes);
  }
  std::vector<double> many_ours, many_peer, large_ours, large_peer;
  if (!failed) {
    const int larger_runs = std::min(runs, 3);
    failed = (wanted("many") &&
              !larger_payload_rounds(root, many_files, 1024, larger_runs, many_ours, many_peer)) ||
             (wanted("large") &&
              !larger_payload_rounds(root, 1, large_file, larger_runs, large_ours, large_peer));
  }
  fs::remove_all(root);
  if (failed) return 1;
  std::printf("many_files=%zu\n", many_files);
  std::printf("many_ours_ms=%.1f\n", median(many_ours));
  std::printf("many_bsdtar_cp_ms=%.1f\n", median(many_peer));
  std::printf("large_file_bytes=%zu\n", large_file);
  std::printf("large_ours_ms=%.1f\n", median(large_ours));
  std::printf("large_bsdtar_cp_ms=%.1f\n", median(large_peer));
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
