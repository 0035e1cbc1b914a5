/*
 * Builds the shell text that runs the installer as root, and sizes the copy that text makes. Both
 * start from the path of the caller's own executable: inside an .app the whole bundle counts,
 * otherwise the single file. The script makes a folder, copies, checks the signature when a team
 * is given, then the digest, and only then runs the copy with the plan's arguments. Nothing is
 * executed here, so the order and quoting of the text carry all the guarantees.
 */
#include "engine/root/root_command.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "engine/privileged_copy.hpp"
#include "engine/product.hpp"
#include "platform/tools.hpp"

#ifndef HARMOLOOM_TEAM_ID
#define HARMOLOOM_TEAM_ID ""
#endif

namespace harmoloom::root {

namespace {

// The system folders the command finds its tools in: nothing of the caller's environment decides
// what runs as root.
constexpr const char* kSystemPath = "/usr/bin:/bin:/usr/sbin:/sbin";
// The status of a command that stopped before the root side ran.
constexpr int kNotStarted = 70;

struct Bundle {
  std::string bundle;      // ".../Harmoloom Installer.app"
  std::string executable;  // "Contents/MacOS/NAME" inside it
};

// A Mac application's executable is sealed with its bundle: the whole bundle is copied.
std::optional<Bundle> application_bundle(const std::string& path) {
  const auto macos = path.rfind("/Contents/MacOS/");
  // The marker is 16 characters long, so a slash found after it means the executable lies deeper
  // than Contents/MacOS.
  if (macos == std::string::npos || path.find('/', macos + 16) != std::string::npos) return {};
  const std::string bundle = path.substr(0, macos);
  if (!bundle.ends_with(".app")) return {};
  // For "/A/X.app/Contents/MacOS/run" the marker is at 8: the bundle is "/A/X.app" and the
  // executable "Contents/MacOS/run".
  return Bundle{bundle, path.substr(macos + 1)};
}

}  // namespace

std::string_view signing_team() { return HARMOLOOM_TEAM_ID; }

std::uint64_t root_copy_bytes(const OwnExecutable& executable) {
  const auto app = application_bundle(executable.path);
  if (!app) {
    struct stat st;
    // A file that cannot be read counts as 0 bytes, not as an error.
    return ::stat(executable.path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  std::uint64_t bytes = 0;
  std::error_code ec;
  // A walk that fails part way ends the loop, and the sum so far is returned.
  for (std::filesystem::recursive_directory_iterator it(app->bundle, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code size_ec;
    // is_regular_file follows links, so the link test keeps a linked file from being counted
    // twice.
    if (it->is_regular_file(size_ec) && !it->is_symlink(size_ec)) {
      const auto size = it->file_size(size_ec);
      if (!size_ec) bytes += size;
    }
  }
  return bytes;
}

std::string copy_refused_text() {
  return "The copy of the installer made for the administrator is not the installer that asked "
         "for the password: nothing was changed.";
}

std::string build_root_command(const OwnExecutable& executable, const RootPlan& plan,
                               std::string_view team) {
  std::string copy, copied;
  if (const auto app = application_bundle(executable.path)) {
    copy = "/usr/bin/ditto " + shell_quote(app->bundle) + " \"$d/installer.app\"";
    // "$d" stays outside shell_quote because the script's own shell must expand it; the two quoted
    // pieces join into one word.
    copied = "\"$d/installer.app\"/" + shell_quote(app->executable);
    if (!team.empty()) {
      copy += " && /usr/bin/codesign --verify --strict -R " +
              shell_quote("=anchor apple generic and certificate leaf[subject.OU] = \"" +
                          std::string(team) + "\"") +
              " \"$d/installer.app\"";
    }
  } else {
    copy = "/bin/cp " + shell_quote(executable.path) + " \"$d/installer\"";
    copied = "\"$d/installer\"";
  }
  std::string run = copied + " " + std::string(kRootSubcommand);
  for (const auto& arg : plan_arguments(plan)) run += " " + shell_word(arg);
  // The steps are chained with &&, so a failed copy, signature or digest reaches the refusal and
  // exits 70. The two expansions reduce the hash tool's output to its digest: "HEX  -" loses its
  // tail, and "LABEL= HEX" keeps its last word. The copy is run without exec, since the shell must
  // outlive it for the EXIT trap to remove the folder.
  const std::string script =
      "umask 077; d=$(/usr/bin/mktemp -d \"" + std::string(platform::root_temp_folder()) + "/" +
      name_slug(product_info() ? product_info()->product : std::string()) +
      "-root.XXXXXXXX\") || exit " + std::to_string(kNotStarted) +
      "; trap '/bin/rm -rf \"$d\"' EXIT; " + copy + " && h=$(" + platform::sha256_command() +
      " < " + copied + ") && h=${h%\"  -\"} && [ \"${h##* }\" = " + executable.digest +
      " ] || { echo " + shell_quote(copy_refused_text()) + " >&2; exit " +
      std::to_string(kNotStarted) + "; }; " + run;
  // The whole script is quoted once more, so the outer shell passes it on unexpanded.
  return std::string("exec /usr/bin/env -i PATH=") + kSystemPath + " /bin/sh -c " +
         shell_quote(script);
}

}  // namespace harmoloom::root
