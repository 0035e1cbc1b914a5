// The install log's file: its place, its checked folder, its rotation, its lines.
#include "engine/install_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "engine/formats.hpp"
#include "engine/inspect.hpp"
#include "engine/product.hpp"
#include "engine/root/trusted_folder.hpp"
#include "platform/utf8.hpp"

namespace harmoloom {

namespace {

thread_local InstallLog* current = nullptr;

constexpr int kFileFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// A plain file of this user's with one name: nothing planted under the log's name is written to.
bool plain_own_file(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
         st.st_nlink == 1;
}

std::string timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  return std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) ? text : "";
}

}  // namespace

std::filesystem::path install_log_path(std::string_view company, std::string_view product,
                                       bool as_root, std::string_view home) {
  std::filesystem::path logs;
  if (as_root) {
    logs = "/Library/Logs";
  } else {
    if (home.empty() || home.front() != '/') return {};
    logs = std::filesystem::path(home) / "Library" / "Logs";
  }
  return logs / std::string(company) / (std::string(product) + " Installer.log");
}

std::filesystem::path default_install_log_path() {
  const auto& info = product_info();
  if (!info) return {};
  const char* home = std::getenv("HOME");
  return install_log_path(info->company, info->product, ::geteuid() == 0, home ? home : "");
}

InstallLog InstallLog::open(const std::filesystem::path& path) {
  InstallLog log;
  if (path.empty() || !path.is_absolute()) return log;
  // The logs folder itself is the system's ("/Library/Logs", "~/Library/Logs", there on every
  // Mac): only the maker's folder in it is made. Where there is none, there is no log.
  struct stat logs{};
  if (::lstat(path.parent_path().parent_path().c_str(), &logs) != 0 || !S_ISDIR(logs.st_mode))
    return log;
  const root::TrustRule rule =
      ::geteuid() == 0 ? root::administrators_rule() : root::TrustRule{::geteuid()};
  auto folder = root::open_trusted_folder(path.parent_path(), rule);
  if (!folder) return log;
  const std::string name = path.filename().string();
  struct stat st{};
  if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) >= kInstallLogRotateBytes) {
    // Within the same checked folder: a rename never follows a link at either name.
    ::renameat(folder->get(), name.c_str(), folder->get(), (name + ".1").c_str());
  }
  platform::UniqueFd file(::openat(folder->get(), name.c_str(), kFileFlags, 0644));
  if (file.get() < 0 || !plain_own_file(file.get())) return log;
  log.file_ = std::move(file);
  return log;
}

void InstallLog::line(std::string_view text) {
  if (!is_open()) return;
  std::string out = timestamp() + " [" + std::to_string(::getpid()) + "] ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  out += '\n';
  // One write per line, so that two installers appending at once never mix their lines.
  std::string_view rest = out;
  while (!rest.empty()) {
    const ssize_t n = ::write(file_.get(), rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

CurrentLog::CurrentLog(InstallLog& log) : previous_(std::exchange(current, &log)) {}
CurrentLog::~CurrentLog() { current = previous_; }

void log_step(std::string_view text) {
  if (current) current->line(text);
}

namespace {

std::string options_text(const InstallOptions& options) {
  std::string text = "library folder " + options.libraryPath;
  for (const auto& format : payload_formats()) {
    const auto& folder = options.destination(format.format);
    text += "; " + std::string(format.label) + (folder ? " into " + *folder : " not chosen");
  }
  return platform::to_utf8_lossy(text);
}

std::string failure_text(const Error& error) {
  return "failed (" + std::string(error_kind_name(error.kind)) + "): " + error.text();
}

}  // namespace

Result<> run_logged(std::string_view task, std::string_view origin, const InstallOptions& options,
                    const Elevate& elevate, const LoggedRequest& request,
                    const std::filesystem::path& path) {
  InstallLog log = InstallLog::open(path);
  CurrentLog scope(log);
  log.line(std::string(task) + " started from " + std::string(origin) + " by installer " +
           std::string(installer_version()) + " (user " + std::to_string(::geteuid()) + ")");
  log.line("options: " + options_text(options));
  if (auto reading = inspect_installation(options)) {
    // A folder whose name is not UTF-8 is refused by the request itself; here it is only shown.
    log.line("before: " + installation_json(*reading).dump(
                              -1, ' ', false, nlohmann::json::error_handler_t::replace));
  } else {
    log.line("before: the machine could not be read: " + reading.error().text());
  }
  const Elevate logged = [&](const RootCall& call, ElevationPurpose purpose) {
    log.line("root command: asking for administrator rights");
    Result<> done = elevate(call, purpose);
    // The runners' failure text is the command's own error output (or the prompt's answer).
    log.line(done ? std::string("root command: exit status 0")
                  : "root command: " + failure_text(done.error()));
    return done;
  };
  Result<> result = request(logged);
  log.line(std::string(task) +
           (result ? std::string(": done") : ": " + failure_text(result.error())));
  return result;
}

}  // namespace harmoloom
