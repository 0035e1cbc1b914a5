// The install log: a plain text file the user, and the maker's support, can read after the fact:
// what each install, update, repair and uninstall was asked, what the machine looked like, each
// step, the root command's outcome, and the result with its kind. Paths and versions only; no
// password ever passes through the installer, and the root command's text is not written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/elevation.hpp"
#include "engine/records.hpp"
#include "engine/result.hpp"
#include "platform/unique_fd.hpp"

namespace harmoloom {

// A log grown past this is renamed to "… Installer.log.1" (replacing the one before) and a new
// one begun: two small files at most.
inline constexpr std::uintmax_t kInstallLogRotateBytes = 256 * 1024;

// "~/Library/Logs/COMPANY/PRODUCT Installer.log", or for root "/Library/Logs/…". Empty for a user
// without an absolute HOME.
std::filesystem::path install_log_path(std::string_view company, std::string_view product,
                                       bool as_root, std::string_view home);

// The log for this process's user (root: the system's), from the product information and HOME.
std::filesystem::path default_install_log_path();

class InstallLog {
 public:
  // Opens `path` for appending, in a logs folder that exists (the maker's folder below it is made
  // where missing). Its folder is opened from "/" one component at a time without
  // following a link, made where missing, and refused unless every folder on the way belongs to
  // root or this user and no one else may change it; the file itself is opened without following
  // a link and must be a plain file of this user's with one name. A log that cannot be opened so
  // is no log: its lines are dropped, and the install goes on.
  static InstallLog open(const std::filesystem::path& path);
  InstallLog() = default;

  bool is_open() const { return file_.get() >= 0; }
  // One line, behind the time (UTC) and the process number; line breaks inside are indented.
  void line(std::string_view text);

 private:
  platform::UniqueFd file_;
};

// The log of the request under way on this thread, for the steps deep in the engine: while one
// lives, log_step writes there; otherwise log_step does nothing.
class CurrentLog {
 public:
  explicit CurrentLog(InstallLog& log);
  ~CurrentLog();
  CurrentLog(const CurrentLog&) = delete;
  CurrentLog& operator=(const CurrentLog&) = delete;

 private:
  InstallLog* previous_;
};
void log_step(std::string_view text);

// Runs one request ("install" or "uninstall", from `origin`: "the window", "the command line")
// with the log at `path`: the options and the pre-flight reading first, each step the engine
// notes, the root command's outcome and error output, and the result with its kind. The request
// gets `elevate` wrapped so that the root command's outcome is written.
using LoggedRequest = std::function<Result<>(const Elevate& elevate)>;
Result<> run_logged(std::string_view task, std::string_view origin, const InstallOptions& options,
                    const Elevate& elevate, const LoggedRequest& request,
                    const std::filesystem::path& path = default_install_log_path());

}  // namespace harmoloom
