// Small helpers shared by the unit tests: temporary folders, files, running commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/payload_manifest.hpp"
#include "engine/privileged_copy.hpp"
#include "engine/records.hpp"
#include "engine/result.hpp"

namespace testing_support {

// Who must be able to reach a temporary folder.
enum class Reach {
  owner,   // under the build tree's scratch area
  anyone,  // for tests that switch to another user: under the system's temporary folder, which
           // every user can traverse wherever the checkout lies (a mode-0700 home, say)
};

// A fresh folder, removed with its contents at the end. With Reach::anyone it is traversable and
// readable by every user.
class TempDir {
 public:
  explicit TempDir(Reach reach = Reach::owner);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view content);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p);

struct CommandResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out;
  std::string err;
};
// Runs argv directly (no shell), with `input` on standard input.
CommandResult run_command(const std::vector<std::string>& argv, std::string_view input = {});

// Runs `body` in a child process with a private mount namespace (needs root), so it may mount
// over fixed paths without touching the machine's own. Returns the child's exit status. Linux
// only: macOS has no such namespaces, and there the three helpers below fail (-1, false).
int in_private_mount_namespace(const std::function<int()>& body);

// Mounts a tmpfs of `bytes` at `where` (inside a private mount namespace); with `inodes`, one
// that holds no more than that many files and folders, its own root included.
bool mount_small_tmpfs(const std::filesystem::path& where, std::size_t bytes,
                       std::size_t inodes = 0);

// Inside a private mount namespace: makes `dir` reachable by every user at its own path, even when
// a folder above it is private (a checkout in a mode-0700 home). Whatever else lay under that
// private folder is hidden in the namespace. `hold` is an empty or new folder the call may use.
bool expose_to_anyone(const std::filesystem::path& dir, const std::filesystem::path& hold);

// Writes to `filler` until the file system is full.
void fill_filesystem(const std::filesystem::path& filler);

// Runs an install request as the application does: on a worker thread while the calling thread
// runs the event loop, which ends when the request has answered. The install record goes to
// `record`, never to the machine's own /Library.
harmoloom::Result<> install_as_the_application_does(const harmoloom::InstallOptions& options,
                                                    const std::filesystem::path& record);
// The same for a removal.
harmoloom::Result<> uninstall_as_the_application_does(const harmoloom::InstallOptions& options,
                                                      const std::filesystem::path& record);

// The names in `folder` that are an install command's temporary names (".NAME.incoming-ID",
// ".NAME.outgoing-ID"): none may be left after a run, whatever its outcome.
std::vector<std::string> temporary_names_in(const std::filesystem::path& folder);

// The list the build would write for the bundles staged in `stage`, as they are now.
harmoloom::PayloadManifest manifest_of_staged(const std::filesystem::path& stage);

// The product the build is for, as its tests find it: the product information and the formats
// and bundles of the embedded payload. Tests that read what the build embeds name nothing else.
const harmoloom::InstallerInfo& product();
// The embedded payload's bundle of `format` ("Harmoloom.vst3"); for a format it does not hold,
// the name such a bundle would have ("{product}{suffix}").
std::string bundle_name(harmoloom::PluginFormat format);
// The executable inside each bundle, "Contents/MacOS/{executable}".
std::string bundle_executable();
// HOME/Library/Application Support/{company}/{product}/LinkOSX, and the record's place below a
// folder standing for the root ("ROOT/Library/Application Support/{company}/{product}/...").
std::filesystem::path link_file_under(const std::filesystem::path& home);
std::filesystem::path record_under(const std::filesystem::path& root);
// A request for every format the payload holds, each into the folder `folder` gives it.
harmoloom::InstallOptions every_payload_format(
    std::string library,
    const std::function<std::filesystem::path(const harmoloom::FormatInfo&)>& folder);

}  // namespace testing_support

namespace testing_support {

// The formats among `formats` the embedded payload does not hold, by key ("aax, clap").
std::string missing_formats(std::initializer_list<harmoloom::PluginFormat> formats);

}  // namespace testing_support

// Leaves a test out where the payload lacks a format it works with (a maker's payload of two).
#define SKIP_UNLESS_PAYLOAD_HOLDS(...)                                                        \
  if (const auto missing = testing_support::missing_formats({__VA_ARGS__}); !missing.empty()) \
  GTEST_SKIP() << "the payload holds no " << missing
