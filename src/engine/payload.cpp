#include "engine/payload.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/formats.hpp"
#include "engine/unicode.hpp"
#include "platform/block_file.hpp"
#include "platform/child_process.hpp"
#include "platform/tools.hpp"
#include "platform/unique_fd.hpp"

extern "C" {
extern const std::uint8_t harmoloom_payload[];
extern const std::uint8_t harmoloom_payload_end[];
}

namespace harmoloom {

namespace {

constexpr std::string_view kPayloadName = "payload.zip";

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

Result<> write_payload(const std::filesystem::path& file, std::span<const std::uint8_t> payload) {
  auto failure = [](int err) {
    return Failure(os_error("Could not write temporary ZIP payload file: ", err));
  };
  // Made here and nowhere else: an existing file, or a link planted at the name, is refused.
  platform::UniqueFd fd(
      open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return failure(errno);
  // The whole block at once, straight from where it lies.
  if (auto written = platform::write_block(fd.get(), payload); !written)
    return failure(written.error().code);
  // A late write error (for example a full disk on a network file system) shows only here.
  if (close(fd.release()) != 0) return failure(errno);
  return {};
}

// Runs the unpacking tool directly (no shell): empty input, output discarded, errors captured.
// Paths go as their bytes, whatever their encoding.
Result<platform::ChildExit> run_ditto(const std::filesystem::path& archive,
                                      const std::filesystem::path& destination) {
  platform::ChildCommand command;
  command.argv = {platform::ditto_path(), "-xk", archive.native(), destination.native()};
  auto ran = platform::run_child(command);
  if (!ran) return Failure("Failed to execute ditto: " + os_error_text(ran.error()));
  return std::move(*ran);
}

const std::optional<std::string>& folder_for(const InstallOptions& options, std::string_view name) {
  static const std::optional<std::string> kNone;
  const auto format = format_of_bundle_name(name);
  return format ? options.destination(*format) : kNone;
}

}  // namespace

std::span<const std::uint8_t> embedded_payload() {
  return {harmoloom_payload, static_cast<std::size_t>(harmoloom_payload_end - harmoloom_payload)};
}

Result<std::vector<BundlePair>> extract_plugins_macos(const InstallOptions& options,
                                                      const std::filesystem::path& staging,
                                                      std::span<const std::uint8_t> payload) {
  const auto payload_file = staging / kPayloadName;
  if (auto written = write_payload(payload_file, payload); !written)
    return Failure(written.error());

  auto outcome = run_ditto(payload_file, staging);
  if (!outcome) return Failure(outcome.error());
  if (outcome->status != 0) {
    // The tool ran and refused the archive: what was embedded cannot be unpacked.
    return Failure(Error(ErrorKind::damaged_payload,
                         "ditto extraction failed: " + to_utf8_lossy(outcome->standard_error)));
  }
  unlink(payload_file.c_str());

  std::unique_ptr<DIR, DirCloser> dir(opendir(staging.c_str()));
  if (!dir) return Failure(os_error("Could not read staging directory: ", errno));
  std::vector<BundlePair> pairs;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno != 0) return Failure(os_error("Could not read staging directory: ", errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    // An AppleDouble companion the unpacking left as a file ("._NAME.vst3") is no bundle,
    // whatever its name ends with.
    if (name.starts_with("._")) continue;
    const auto& folder = folder_for(options, name);
    if (!folder) continue;
    pairs.push_back({staging / name, std::filesystem::path(*folder) / name});
  }
  return pairs;
}

}  // namespace harmoloom
