#include "payload.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/block_file.hpp"
#include "platform/tools.hpp"
#include "platform/unique_fd.hpp"
#include "unicode.hpp"

extern "C" {
extern const std::uint8_t harmoloom_payload[];
extern const std::uint8_t harmoloom_payload_end[];
}

extern char** environ;

namespace harmoloom {

namespace {

constexpr std::string_view kPayloadName = "payload.zip";

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  int init = posix_spawn_file_actions_init(&actions);
  ~SpawnActions() {
    if (init == 0) posix_spawn_file_actions_destroy(&actions);
  }
};

Result<> write_payload(const std::filesystem::path& file, std::span<const std::uint8_t> payload) {
  auto failure = [](int err) { return Failure("Could not write temporary ZIP payload file: " + os_error_text(err)); };
  platform::UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return failure(errno);
  // The whole block at once, straight from where it lies.
  if (const int err = platform::write_block(fd.get(), payload); err != 0) return failure(err);
  // A late write error (for example a full disk on a network file system) shows only here.
  if (close(fd.release()) != 0) return failure(errno);
  return {};
}

struct ToolOutcome {
  int status;  // the wait status
  std::string standard_error;
};

// Runs the unpacking tool directly (no shell): empty input, output discarded, errors captured.
Result<ToolOutcome> run_ditto(const std::filesystem::path& archive, const std::filesystem::path& destination) {
  auto failure = [](int err) { return Failure("Failed to execute ditto: " + os_error_text(err)); };
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return failure(errno);
  platform::UniqueFd read_end(pipe_fds[0]);
  platform::UniqueFd write_end(pipe_fds[1]);
  // Neither end may leak into other children; the tool gets the write end as its stderr only.
  if (fcntl(read_end.get(), F_SETFD, FD_CLOEXEC) != 0 ||
      fcntl(write_end.get(), F_SETFD, FD_CLOEXEC) != 0) {
    return failure(errno);
  }

  SpawnActions spawn;
  if (spawn.init != 0) return failure(spawn.init);
  int rc = posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&spawn.actions, write_end.get(), STDERR_FILENO);
  if (rc != 0) return failure(rc);

  // Paths go as their bytes, whatever their encoding.
  std::string tool = platform::ditto_path();
  std::string flag = "-xk";
  std::string archive_arg = archive.native();
  std::string destination_arg = destination.native();
  char* argv[] = {tool.data(), flag.data(), archive_arg.data(), destination_arg.data(), nullptr};
  pid_t pid = -1;
  rc = posix_spawn(&pid, tool.c_str(), &spawn.actions, nullptr, argv, environ);
  if (rc != 0) return failure(rc);
  write_end.reset();

  ToolOutcome outcome{0, {}};
  int read_error = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      outcome.standard_error.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      read_error = errno;
      break;
    }
  }
  read_end.reset();
  // Always reap the child, also when its output could not be collected.
  while (waitpid(pid, &outcome.status, 0) < 0) {
    if (errno != EINTR) return failure(errno);
  }
  if (read_error != 0) return failure(read_error);
  return outcome;
}

const std::optional<std::string>& folder_for(const InstallOptions& options, std::string_view name) {
  static const std::optional<std::string> kNone;
  if (name.ends_with(".vst3")) return options.vst3Path;
  if (name.ends_with(".component")) return options.auPath;
  if (name.ends_with(".aaxplugin")) return options.aaxPath;
  return kNone;
}

}  // namespace

std::span<const std::uint8_t> embedded_payload() {
  return {harmoloom_payload, static_cast<std::size_t>(harmoloom_payload_end - harmoloom_payload)};
}

Result<std::vector<BundlePair>> extract_plugins_macos(const InstallOptions& options,
                                                      const std::filesystem::path& staging,
                                                      std::span<const std::uint8_t> payload) {
  const auto payload_file = staging / kPayloadName;
  if (auto written = write_payload(payload_file, payload); !written) return Failure(written.error());

  auto outcome = run_ditto(payload_file, staging);
  if (!outcome) return Failure(outcome.error());
  if (!WIFEXITED(outcome->status) || WEXITSTATUS(outcome->status) != 0) {
    return Failure("ditto extraction failed: " + to_utf8_lossy(outcome->standard_error));
  }
  unlink(payload_file.c_str());

  std::unique_ptr<DIR, DirCloser> dir(opendir(staging.c_str()));
  if (!dir) return Failure("Could not read staging directory: " + os_error_text(errno));
  std::vector<BundlePair> pairs;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno != 0) return Failure("Could not read staging directory: " + os_error_text(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    const auto& folder = folder_for(options, name);
    if (!folder) continue;
    pairs.push_back({staging / name, std::filesystem::path(*folder) / name});
  }
  return pairs;
}

}  // namespace harmoloom
