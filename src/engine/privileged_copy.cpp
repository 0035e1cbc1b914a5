#include "engine/privileged_copy.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "engine/formats.hpp"
#include "engine/product.hpp"
#include "engine/shell_script.hpp"
#include "engine/unicode.hpp"
#include "platform/utf8.hpp"

namespace harmoloom {

namespace {

// Every bundle format keeps its executable under the product's executable name.
std::filesystem::path bundle_executable() {
  const auto& info = product_info();
  return std::filesystem::path("Contents") / "MacOS" / (info ? info->executable : "");
}

// The folder that holds `destination`, if any: the path less its last component.
std::optional<std::string> parent_folder(const std::filesystem::path& destination) {
  std::string text = destination.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  const auto slash = text.rfind('/');
  if (text == "/" || slash == std::string::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return text.substr(0, slash);
}

// The system folders the root command finds its tools in, and the tools it names by path: nothing
// of the caller's environment decides what runs as root.
constexpr const char* kSystemPath = "/usr/bin:/bin:/usr/sbin:/sbin";
constexpr const char* kMkdir = "/bin/mkdir";
constexpr const char* kRm = "/bin/rm";
constexpr const char* kMv = "/bin/mv";
constexpr const char* kCp = "/bin/cp";

// The command text run in an environment of its own: nothing inherited (no PATH, no shell
// functions or start-up files, no library preloads reach the shell that does the work) and a
// file mode mask that makes every folder and file it creates writable by root alone.
std::string in_fixed_environment(const std::string& command) {
  return std::string("exec /usr/bin/env -i PATH=") + kSystemPath + " /bin/sh -c " +
         shell_quote("umask 022; " + command);
}

}  // namespace

// Plain paths (/usr/bin/ditto) stay as they are, so the command reads as a person would write it.
std::string shell_word(std::string_view path) {
  for (const char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '_' || c == '-';
    if (!plain) return shell_quote(path);
  }
  return path.empty() ? shell_quote(path) : std::string(path);
}

std::string shell_quote(std::string_view bytes) {
  const std::string text = to_utf8_lossy(bytes);
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  return out + "'";
}

SwapNames swap_names(const std::filesystem::path& destination, std::string_view id) {
  std::string text = destination.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  const auto slash = text.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : text.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  SwapNames names;
  names.incoming_prefix = folder + "." + name + ".incoming-";
  names.outgoing_prefix = folder + "." + name + ".outgoing-";
  names.incoming = names.incoming_prefix + std::string(id);
  names.outgoing = names.outgoing_prefix + std::string(id);
  return names;
}

namespace {

bool is_audio_unit(const std::filesystem::path& destination) {
  std::string text = destination.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  const auto format = format_of_bundle_name(text);
  return format && format_info(*format).refreshes_audio_units;
}

// "[ -e P ] || [ -L P ]": something, a dangling link included, stands at P.
std::string exists_test(const std::string& quoted) {
  return "[ -e " + quoted + " ] || [ -L " + quoted + " ]";
}

// The parents to create, each once, in order of first appearance.
std::vector<std::string> parents_of(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> parents;
  for (const auto& p : paths) {
    auto parent = parent_folder(p);
    if (parent && std::find(parents.begin(), parents.end(), *parent) == parents.end()) {
      parents.push_back(*parent);
    }
  }
  return parents;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// What a root command says when another one holds the lock for longer than it waits.
std::string lock_busy_text() {
  const auto& info = product_info();
  return "Another installation or removal of " + (info ? info->product : "the plug-in") +
         " is running: try again when it has finished.";
}

// The lock a root command holds for its whole life, so that two installs or removals never work
// on the same bundles at once. It lives in the record's folder, which the command makes (or finds)
// root's alone: a desktop user can neither plant the lock nor point it elsewhere. The lock is a
// link whose target is the holder's process number: made in one step, it never exists without its
// owner. A lock whose holder is gone (a killed run) is broken, under a second lock of the same
// kind, so that two waiters never both break it; another run's live lock is waited for, a second
// at a time, then the command stops with exit status 75 and says why.
std::string lock_for_life(const std::filesystem::path& record, int wait_seconds) {
  const auto folder = parent_folder(record).value_or("/");
  const std::string f = shell_quote(folder);
  const std::string busy = lock_busy_text();
  const std::string readlink = "/usr/bin/readlink";
  return "{ [ -d " + f + " ] || " + kMkdir + " -p " + f + "; } && [ ! -L " + f + " ] && [ -O " + f +
         " ] && /bin/chmod go-w " + f + " || { echo " +
         shell_quote("Could not lock " + folder + ": it is not a folder of the administrator's.") +
         " >&2; exit 1; }; l=" + shell_quote((std::filesystem::path(folder) / ".lock").native()) +
         "; n=0; until /bin/ln -s $$ \"$l\" 2>/dev/null; do p=$(" + readlink +
         " \"$l\" 2>/dev/null); if [ -n \"$p\" ] && ! kill -0 \"$p\" 2>/dev/null && /bin/ln -s $$ "
         "\"$l.break\" 2>/dev/null; then [ \"$(" +
         readlink + " \"$l\" 2>/dev/null)\" != \"$p\" ] || " + kRm + " -f \"$l\"; " + kRm +
         " -f \"$l.break\"; elif b=$(" + readlink +
         " \"$l.break\" 2>/dev/null) && ! kill -0 \"$b\" 2>/dev/null; then " + kRm +
         " -f \"$l.break\"; elif [ $n -ge " + std::to_string(wait_seconds) + " ]; then echo " +
         shell_quote(busy) + " >&2; exit " + std::to_string(kLockBusyStatus) +
         "; else n=$((n+1)); /bin/sleep 1; fi; done; trap '" + kRm +
         " -f \"$l\"' EXIT; trap 'exit 129' HUP; trap 'exit 130' INT; trap 'exit 143' TERM";
}

// The root command's own reading of what it copied, with the system's tools only: `hw FOLDER`
// prints the copy listing (digest.hpp) of the tree at FOLDER, `s` the SHA-256 of its input. A
// name or link target with a line feed could pass for several lines, so a name with one prints a
// line no listing holds, and a target keeps its own.
std::string copy_check_functions() {
  return std::string("nl=$(printf '\\n.'); nl=${nl%.}; s() { h=$(") + platform::sha256_command() +
         "); h=${h%\"  -\"}; printf '%s\\n' \"${h##* }\"; }; hw() ( cd \"$1\" || exit 1; if [ -n "
         "\"$(/usr/bin/find . -name \"*$nl*\" -print)\" ]; then echo newline; exit 0; fi; "
         "/usr/bin/find . -print | LC_ALL=C /usr/bin/sort | while IFS= read -r p; do if [ -L "
         "\"$p\" ]; then t=$(/usr/bin/readlink \"$p\"; echo .); printf 'l %s\\n> %s\\n' \"$p\" "
         "\"${t%\"$nl.\"}\"; else m=$(/bin/ls -ld \"$p\"); printf '%s %s\\n' "
         "\"${m%\"${m#??????????}\"}\" \"$p\"; if [ -f \"$p\" ]; then printf '= %s\\n' "
         "\"$(s < \"$p\")\"; fi; fi; done )";
}

// `text` as a pattern of find's -path that matches only itself.
std::string glob_literal(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '*' || c == '?' || c == '[') out += '\\';
    out += c;
  }
  return out;
}

// A check that fails, saying why on the error output, unless `test` holds.
std::string checked(const std::string& test, const std::string& why) {
  return "{ " + test + " || { echo " + shell_quote(why) + " >&2; false; }; }";
}

}  // namespace

std::string build_install_command(const InstallPlan& plan, std::string_view au_refresh) {
  const std::string ditto = shell_word(platform::ditto_path());
  const std::string xattr = shell_word(platform::xattr_path());
  ShellScript script;
  // Each process costs a few milliseconds to start, more on a Mac: folders that exist and
  // leftovers that are not there cost none.
  std::vector<std::string> leftovers, copies, executables, discard, old_ones;
  std::vector<std::filesystem::path> places;
  bool audio_unit = false;
  ShellScript::Phase& copy = script.phase();
  ShellScript::Phase& swap = script.phase();
  int bundle = 0;
  // An earlier run that was cut short may have left its copies, here or beside any bundle it
  // installed, whatever this run installs; an old bundle it had moved aside goes back when
  // nothing took its place.
  std::vector<std::filesystem::path> recovered;
  for (const auto& pair : plan.pairs) recovered.push_back(pair.destination);
  recovered.insert(recovered.end(), plan.recover.begin(), plan.recover.end());
  std::vector<std::string> seen;
  for (const auto& place : recovered) {
    const SwapNames names = swap_names(place, plan.id);
    if (std::find(seen.begin(), seen.end(), names.incoming_prefix) != seen.end()) continue;
    seen.push_back(names.incoming_prefix);
    const std::string dest = shell_quote(place.native());
    script.tidy("for f in " + shell_quote(names.outgoing_prefix) +
                "*; do if [ -e \"$f\" ] || [ -L \"$f\" ]; then if " + exists_test(dest) +
                "; then " + kRm + " -rf \"$f\"; else " + kMv + " -f \"$f\" " + dest +
                "; fi; fi; done");
    leftovers.push_back(shell_quote(names.incoming_prefix) + "*");
  }
  for (const auto& pair : plan.pairs) {
    const SwapNames names = swap_names(pair.destination, plan.id);
    const std::string dest = shell_quote(pair.destination.native());
    const std::string in = shell_quote(names.incoming);
    const std::string out = shell_quote(names.outgoing);
    places.push_back(pair.destination);
    audio_unit = audio_unit || is_audio_unit(pair.destination);
    copy.step(ditto + " --rsrc --extattr " + shell_quote(pair.source.native()) + " " + in);
    copies.push_back(in);
    executables.push_back(
        "test -s " +
        shell_quote((std::filesystem::path(names.incoming) / bundle_executable()).native()));
    // The undo knows from the command's own state what it did: it moves its new copy back to the
    // temporary name and the old bundle back to its place, and touches nothing it did not move.
    // Moves, not removals: an undo cut short leaves every bundle whole, under one name or another.
    const std::string n = std::to_string(++bundle);
    swap.step("{ if " + exists_test(dest) + "; then " + kMv + " -f " + dest + " " + out +
                  " && aside_" + n + "=1; fi && " + kMv + " -f " + in + " " + dest + " && placed_" +
                  n + "=1; }",
              "if [ -n \"$placed_" + n + "\" ]; then " + kMv + " -f " + dest + " " + in +
                  "; fi; if [ -n \"$aside_" + n + "\" ] && [ ! -e " + dest + " ] && [ ! -L " +
                  dest + " ]; then " + kMv + " -f " + out + " " + dest + "; fi");
    discard.push_back(in);
    old_ones.push_back(out);
  }
  // The download mark comes off every copy at once, and then each must have its executable.
  if (!copies.empty()) {
    copy.step("{ " + xattr + " -dr com.apple.quarantine " + joined(copies, " ") + " 2>/dev/null; " +
              joined(executables, " && ") + "; }");
    // The copying tool gives each item its source's owner, the desktop user, who could then
    // change the installed plug-in at will: every copy becomes root's (not through links).
    copy.step(std::string(platform::chown_path()) + " -R -h 0:0 " + joined(copies, " "));
    // What was copied came from the user's temporary folder, which the user's programs could
    // change while the password was asked: each copy, now root's alone, must hold what the
    // payload holds. No copy keeps a setuid or setgid bit, and folders the archive gives no mode
    // get the usual one, whatever the user's file mode mask made of them.
    copy.step("/usr/bin/find " + joined(copies, " ") +
              " ! -type l \\( -perm -4000 -o -perm -2000 \\) -exec /bin/chmod ug-s {} +");
    for (std::size_t i = 0; i < plan.pairs.size(); ++i) {
      const auto& pair = plan.pairs[i];
      const SwapNames names = swap_names(pair.destination, plan.id);
      // Found by `find`, which never follows a link out of the copy, and removed only as files.
      if (!pair.companions.empty()) {
        std::vector<std::string> paths;
        for (const auto& companion : pair.companions) {
          paths.push_back("-path " + shell_quote(glob_literal(names.incoming + "/" + companion)));
        }
        copy.step("/usr/bin/find " + copies[i] + " -type f \\( " + joined(paths, " -o ") +
                  " \\) -exec /bin/rm -f {} +");
      }
      for (const auto& folder : pair.unlisted_folders) {
        // The bundle's own folder by its name alone: "NAME/." or "NAME/" would follow a link.
        const std::string f =
            shell_quote(folder == "." ? names.incoming : names.incoming + "/" + folder);
        copy.step("{ [ ! -d " + f + " ] || [ -L " + f + " ] || /bin/chmod 755 " + f + "; }");
      }
      copy.step(
          checked("[ \"$(hw " + copies[i] + " | s)\" = " + shell_quote(pair.listing_digest) + " ]",
                  "The copy of " + platform::to_utf8_lossy(pair.source.filename().native()) +
                      " for " + platform::to_utf8_lossy(pair.destination.native()) +
                      " does not hold what the installer's payload holds."));
    }
  }
  if (plan.record) {
    const SwapNames names = swap_names(plan.record->destination, plan.id);
    const std::string in = shell_quote(names.incoming);
    places.push_back(plan.record->destination);
    leftovers.push_back(shell_quote(names.incoming_prefix) + "*");
    copy.step(std::string(kCp) + " " + shell_quote(plan.record->staged.native()) + " " + in);
    copy.step(checked("[ \"$(s < " + in + ")\" = " + shell_quote(plan.record->digest) + " ]",
                      "The install record changed after the installer wrote it."));
    swap.step(std::string(kMv) + " -f " + in + " " +
              shell_quote(plan.record->destination.native()));
    discard.push_back(in);
    script.prologue(lock_for_life(plan.record->destination, plan.lock_wait_seconds));
  }
  if (!copies.empty() || plan.record) script.prologue(copy_check_functions());
  copy.closing(std::string(kRm) + " -rf " + joined(discard, " "));
  swap.closing(std::string(kRm) + " -rf " + joined(discard, " "));
  if (!leftovers.empty()) {
    script.tidy("for f in " + joined(leftovers, " ") +
                "; do if [ -e \"$f\" ] || [ -L \"$f\" ]; then " + kRm + " -rf \"$f\"; fi; done");
  }
  std::vector<std::string> present, folders;
  for (const auto& parent : parents_of(places)) {
    present.push_back("[ -d " + shell_quote(parent) + " ]");
    folders.push_back(shell_quote(parent));
  }
  if (!folders.empty()) {
    script.require("{ " + joined(present, " && ") + "; } || " + kMkdir + " -p " +
                   joined(folders, " "));
  }
  script.finally(std::string(kRm) + " -rf " + joined(old_ones, " "));
  if (audio_unit && !au_refresh.empty()) {
    script.finally(std::string(au_refresh) + " >/dev/null 2>&1");
  }
  return in_fixed_environment(script.text());
}

std::string build_uninstall_command(std::span<const std::filesystem::path> bundles,
                                    const std::filesystem::path& record,
                                    std::string_view au_refresh, int lock_wait_seconds,
                                    std::string_view receipt) {
  ShellScript script;
  script.prologue(lock_for_life(record, lock_wait_seconds));
  ShellScript::Phase& removal = script.phase();
  bool audio_unit = false;
  for (const auto& bundle : bundles) {
    const SwapNames names = swap_names(bundle, "");
    script.tidy(std::string(kRm) + " -rf " + shell_quote(names.incoming_prefix) + "* " +
                shell_quote(names.outgoing_prefix) + "*");
    removal.step(std::string(kRm) + " -rf " + shell_quote(bundle.native()));
    audio_unit = audio_unit || is_audio_unit(bundle);
  }
  script.tidy(std::string(kRm) + " -f " + shell_quote(swap_names(record, "").incoming_prefix) +
              "*");
  removal.step(std::string(kRm) + " -f " + shell_quote(record.native()));
  if (audio_unit && !au_refresh.empty()) {
    script.finally(std::string(au_refresh) + " >/dev/null 2>&1");
  }
  if (!receipt.empty()) {
    const std::string pkgutil = shell_quote(platform::pkgutil_path());
    const std::string id = shell_quote(std::string(receipt));
    script.finally("if " + pkgutil + " --pkg-info " + id + " >/dev/null 2>&1; then " + pkgutil +
                   " --forget " + id + " >/dev/null 2>&1; fi");
  }
  return in_fixed_environment(script.text());
}

Result<> copy_with_administrator_rights(const Elevate& elevate, const InstallPlan& plan) {
  if (plan.pairs.empty()) return {};
  // Quoting mends a name that is not UTF-8 into another name: the command would act elsewhere.
  std::vector<std::string> paths;
  for (const auto& pair : plan.pairs) {
    paths.push_back(pair.source.native());
    paths.push_back(pair.destination.native());
  }
  if (plan.record) {
    paths.push_back(plan.record->staged.native());
    paths.push_back(plan.record->destination.native());
  }
  for (const auto& path : paths) {
    if (!platform::is_valid_utf8(path)) {
      return Failure(Error(ErrorKind::bad_input, "The path " + platform::to_utf8_lossy(path) +
                                                     " cannot be used: it is not valid UTF-8."));
    }
  }
  auto copied = run_root_command(elevate, build_install_command(plan), ElevationPurpose::install);
  // A cancelled prompt or refused rights say so; any other failure of the root command is the
  // copy's, which leaves the old version in place.
  if (!copied && copied.error().kind == ErrorKind::failed)
    copied.error().kind = ErrorKind::copy_failed;
  return copied;
}

Result<> run_root_command(const Elevate& elevate, const std::string& command,
                          ElevationPurpose purpose) {
  auto done = elevate(command, purpose);
  // The command's own words for a lock it did not get reach the failure text through its error
  // output, whichever way it ran.
  if (!done && done.error().kind == ErrorKind::failed &&
      done.error().find(lock_busy_text()) != std::string::npos) {
    done.error().kind = ErrorKind::busy;
  }
  return done;
}

}  // namespace harmoloom
