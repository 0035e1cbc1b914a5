/*
 * Gives the unit tests scratch folders and environment changes that undo themselves, child
 * processes with captured output, and install or removal requests run across two threads. The
 * scoped objects act in their constructors and reverse that in their destructors, so a test that
 * returns early at a failed assertion still cleans up. The helpers for names and paths draw on
 * product() and the embedded payload, so that tests need not spell out a product or its formats.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "engine/digest.hpp"
#include "engine/install.hpp"
#include "engine/own_executable.hpp"
#include "engine/payload_manifest.hpp"
#include "engine/product.hpp"
#include "shell/app.hpp"
#include "shell/event_loop.hpp"
#include "test_paths.hpp"
#include "window/main_thread_script.hpp"

// POSIX leaves this declaration to the program. Handing it to posix_spawnp lets a child see what
// ScopedEnv has set at that moment.
extern char** environ;

namespace testing_support {

namespace {

// The root command runs a copy of the installer itself, which a test process is not: the one
// built beside the tests, with the same payload.
const bool kRootRunsTheInstaller = [] {
  // Runs while the program's static objects are initialized, so the path is in place before a test
  // asks for root; the bool exists only to give the call a place to run.
  harmoloom::keep_executable_for_root(std::filesystem::path(HARMOLOOM_BINARY_DIR) /
                                      harmoloom::program_name());
  return true;
}();

// A pipe whose ends no child keeps by accident (macOS has no pipe2; nothing else runs meanwhile).
bool cloexec_pipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  return fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

TempDir::TempDir(Reach reach) {
  std::filesystem::path base;
  if (reach == Reach::anyone) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the template would become a path relative to the
    // working directory.
    base = tmp && *tmp ? tmp : "/tmp";
  } else {
    base = std::filesystem::path(HARMOLOOM_BINARY_DIR) / "test-scratch";
    std::filesystem::create_directories(base);
  }
  std::string templ = (base / "harmoloom-test-XXXXXX").string();
  // mkdtemp replaces the X's inside templ itself, so templ holds the real folder name afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed in " + base.string());
  path_ = templ;
  if (reach == Reach::anyone) {
    using std::filesystem::perms;
    // mkdtemp creates the folder with mode 0700, which would keep other users out; this widens it
    // to 0755.
    std::filesystem::permissions(path_, perms::owner_all | perms::group_read | perms::group_exec |
                                            perms::others_read | perms::others_exec);
  }
}

TempDir::~TempDir() {
  // Every file system call here takes the error code, so that a failed cleanup reports through it
  // instead of throwing out of a destructor.
  std::error_code ec;
  // Tests may leave folders without write permission behind; give it back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator opens a folder only when it is next incremented, so permission added now takes
    // effect in time to descend. Links are left alone because permissions() follows them and would
    // change a folder outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // The iterator yields only what lies below path_, so the folder itself needs its own call.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate the pointer getenv returned. old_ stays
  // empty if the variable was unset, which the destructor tells apart from a variable set to "".
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string read_file(const std::filesystem::path& p) {
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, std::string_view content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  auto s = read_file(p);
  return {s.begin(), s.end()};
}

// Feeds the input and drains both outputs in one poll loop, because a child blocked on a full
// stderr pipe would never finish the stdout a sequential reader was waiting for.
CommandResult run_command(const std::vector<std::string>& argv, std::string_view input) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (!cloexec_pipe(in_pipe) || !cloexec_pipe(out_pipe) || !cloexec_pipe(err_pipe)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made by dup2 lose the close-on-exec flag, so the child keeps just 0, 1 and 2 of
  // these pipes. A leftover write end of its own stdin would keep it from ever seeing end of file.
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop the child's ends: while it held a write end, reading the outputs would
  // never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  CommandResult r;
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    r.err = "spawn failed";
    return r;
  }
  size_t written = 0;
  // With no input the child gets end of file at once. The -1 makes poll skip this slot.
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
  int open_outputs = 2;
  char buf[65536];
  while (open_outputs > 0) {
    poll(fds, 3, -1);
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP without POLLIN; the read then returns 0, which retires
      // the descriptor and counts the output as finished.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_outputs;
        } else {
          (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(fds[2].fd, input.data() + written, input.size() - written);
      // A pipe may take only part of the input, so the next write continues from this offset.
      if (n > 0) written += static_cast<size_t>(n);
      if (n <= 0 || written == input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  // The child may close both outputs with input still unsent. Closing its stdin before waiting
  // lets it see end of file.
  if (fds[2].fd >= 0) close(fds[2].fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void fill_filesystem(const std::filesystem::path& filler) {
  int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Whole blocks go quickly; once one no longer fits, single bytes use up what remains. Both loops
  // end only when a write fails, so the filler belongs on a small file system.
  std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);
}

namespace {

using Request = harmoloom::Result<> (*)(const harmoloom::Elevate&, const harmoloom::InstallOptions&,
                                        const std::optional<std::filesystem::path>&);

harmoloom::Result<> as_the_application_does(Request request,
                                            const harmoloom::InstallOptions& options,
                                            const std::filesystem::path& record) {
  // The loop runs on the calling thread while the worker makes the request, and the worker posts
  // quit only after the request has returned.
  auto loop = shell::EventLoop::create();
  shell::AppHandle app(loop);
  harmoloom::Result<> result;
  std::thread worker([&] {
    result = request(harmoloom::elevate_on_main_thread(app, product().product), options, record);
    (void)app.run_on_main_thread([loop] { loop->quit(); });
  });
  loop->run();
  // Joining makes the worker's write to result visible here and keeps the captured references
  // valid until it is done.
  worker.join();
  return result;
}

}  // namespace

harmoloom::Result<> install_as_the_application_does(const harmoloom::InstallOptions& options,
                                                    const std::filesystem::path& record) {
  return as_the_application_does(harmoloom::install_plugins_impl, options, record);
}

harmoloom::Result<> uninstall_as_the_application_does(const harmoloom::InstallOptions& options,
                                                      const std::filesystem::path& record) {
  return as_the_application_does(harmoloom::uninstall_plugins_impl, options, record);
}

std::vector<std::string> temporary_names_in(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  // A folder that cannot be opened gives an empty list instead of an exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const auto name = e.path().filename().string();
    if (name.find(".incoming-") != std::string::npos ||
        name.find(".outgoing-") != std::string::npos) {
      found.push_back(name);
    }
  }
  return found;
}

harmoloom::PayloadManifest manifest_of_staged(const std::filesystem::path& stage) {
  harmoloom::PayloadManifest manifest;
  for (const auto& e : std::filesystem::directory_iterator(stage)) {
    // is_directory() follows links, so a link to a folder needs the second test to be left out.
    if (!e.is_directory() || e.is_symlink()) continue;
    auto& listed = manifest[e.path().filename().string()];
    for (const auto& entry : harmoloom::digest_tree(e.path()).entries)
      listed.entries.push_back({entry, true});
  }
  return manifest;
}

}  // namespace testing_support

namespace testing_support {

const harmoloom::InstallerInfo& product() {
  // Looked up on the first call and kept until the program ends, so callers may hold the
  // reference.
  static const harmoloom::InstallerInfo info = *harmoloom::product_info();
  return info;
}

std::string bundle_name(harmoloom::PluginFormat format) {
  if (const auto& manifest = harmoloom::embedded_payload_manifest()) {
    for (const auto& [name, bundle] : *manifest) {
      // The first bundle of the format in the manifest's order wins.
      if (harmoloom::format_of_bundle_name(name) == format) return name;
    }
  }
  return product().product + std::string(harmoloom::bundle_suffix(format));
}

std::string bundle_executable() { return "Contents/MacOS/" + product().executable; }

std::filesystem::path link_file_under(const std::filesystem::path& home) {
  return home / "Library/Application Support" / product().company / product().product / "LinkOSX";
}

std::filesystem::path record_under(const std::filesystem::path& root) {
  return root / "Library/Application Support" / product().company / product().product /
         "install-record.json";
}

harmoloom::InstallOptions every_payload_format(
    std::string library,
    const std::function<std::filesystem::path(const harmoloom::FormatInfo&)>& folder) {
  harmoloom::InstallOptions options{std::move(library)};
  for (const auto& format : harmoloom::payload_formats()) {
    // Only formats in the payload get a destination here; any other keeps what InstallOptions
    // starts with.
    options.destination(format.format) = folder(format).string();
  }
  return options;
}

}  // namespace testing_support

namespace testing_support {

std::string missing_formats(std::initializer_list<harmoloom::PluginFormat> formats) {
  std::string missing;
  for (const auto format : formats) {
    if (harmoloom::payload_holds(format)) continue;
    // The separator goes before each key but the first: two absent formats give "aax, clap". An
    // empty result means all are held, which is what SKIP_UNLESS_PAYLOAD_HOLDS tests for.
    missing += (missing.empty() ? "" : ", ") + std::string(harmoloom::format_key(format));
  }
  return missing;
}

}  // namespace testing_support
