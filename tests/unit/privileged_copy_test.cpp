// The elevated copy: both quoting rules, the command and script texts, and real copies through
// the statement runner and the stand-in tools.
#include "engine/privileged_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "elevation/runners.hpp"
#include "emulation/applescript_reader.hpp"
#include "engine/unicode.hpp"
#include "platform/script_engine.hpp"
#include "platform/tools.hpp"
#include "platform/xattr_names.hpp"
#include "shell/event_loop.hpp"
#include "test_support.hpp"
#include "window/main_thread_script.hpp"

namespace {

namespace fs = std::filesystem;
using harmoloom::BundlePair;
using testing_support::TempDir;

// Each row pins the exact shell word for one input. A single quote can't be escaped inside single
// quotes, so the word is closed, the quote is added inside double quotes, and the word is
// reopened: Plug's becomes 'Plug'"'"'s'. Everything else stays raw between the quotes, except
// bytes that are not valid UTF-8, which become U+FFFD.
TEST(Quoting, ShellQuoteTable) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // The invalid-byte literals are split before the b because a hex escape takes as many hex digits
  // as follow it, and b is one. A sequence cut short counts as a single fault: the two bytes E2 82
  // give one EF BF BD, not two.
  const Case cases[] = {
      {"empty", "", "''"},
      {"single quote", "/Library/Plug's", R"('/Library/Plug'"'"'s')"},
      {"backslash stays single", "a\\b", "'a\\b'"},
      {"line feed stays raw", "a\nb", "'a\nb'"},
      {"command substitution is inert", "$(id) `id` *", "'$(id) `id` *'"},
      {"invalid byte",
       "a\xFF"
       "b",
       "'a\xEF\xBF\xBD"
       "b'"},
      {"truncated sequence is one replacement", "a\xE2\x82", "'a\xEF\xBF\xBD'"},
      {"valid non-ASCII untouched", "Caf\xC3\xA9", "'Caf\xC3\xA9'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harmoloom::shell_quote(c.input), c.expected);
  }
}

TEST(Quoting, AppleScriptStringTable) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Only the double quote, the backslash and the line feed change; a carriage return and a tab
  // stay raw. The two rows with an n keep apart a line feed, written as backslash n, and a
  // backslash followed by n, written as two backslashes and n. Without the doubling both would
  // read back the same.
  const Case cases[] = {
      {"empty", "", "\"\""},
      {"quoted Plug's", R"('/Library/Plug'"'"'s')", R"("'/Library/Plug'\"'\"'s'")"},
      {"backslash doubled", "a\\b", R"("a\\b")"},
      {"line feed", "a\nb", R"("a\nb")"},
      {"backslash before n is not a line feed", "a\\n", R"("a\\n")"},
      {"carriage return and tab untouched", "a\rb\tc", "\"a\rb\tc\""},
      {"product with a double quote", "The \"Loom\"", R"("The \"Loom\"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harmoloom::apple_script_string(c.input), c.expected);
  }
}

// Hostile byte strings: quotes, backslashes, line ends, substitutions, globs, options,
// non-ASCII and broken UTF-8, glued together at random (fixed seed).
std::vector<std::string> hostile_strings(std::size_t count) {
  // None of the pieces starts with a UTF-8 continuation byte, so a truncated piece such as E2 82
  // stays truncated whatever is glued after it. ED A0 80 is an encoded surrogate, which is not
  // valid UTF-8 either. None contains a slash or a zero byte, so a string can also serve as a
  // folder name.
  static const std::vector<std::string> kPieces = {"'",
                                                   "\"",
                                                   "\\",
                                                   "\n",
                                                   "\r",
                                                   "\t",
                                                   "$(id)",
                                                   "`id`",
                                                   "$HOME",
                                                   "*",
                                                   "-",
                                                   " ",
                                                   "a",
                                                   "%s",
                                                   "\\n",
                                                   "\xC3\xA9",
                                                   "\xF0\x9F\x8E\xB9",
                                                   "\xFF",
                                                   "\xC3",
                                                   "\xE2\x82",
                                                   "\xED\xA0\x80",
                                                   "''",
                                                   "!",
                                                   ";",
                                                   "&&"};
  // The generator is made anew in each call with the same seed, so a failing string turns up again
  // on the next run. Zero to eight pieces are joined, so the empty string can come up as well.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> len(0, 8), pick(0, kPieces.size() - 1);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string s;
    for (std::size_t n = len(rng); n > 0; --n) s += kPieces[pick(rng)];
    out.push_back(std::move(s));
  }
  return out;
}

TEST(Quoting, TheShellReadsShellQuoteBackAsTheIntendedText) {
  // The text is an argument to printf and not its format, so a piece such as %s is printed as it
  // stands, and no line feed is added to the output. The comparison is with the lossy form because
  // shell_quote has already replaced invalid bytes.
  for (const auto& s : hostile_strings(150)) {
    SCOPED_TRACE(testing::PrintToString(s));
    auto r =
        testing_support::run_command({"/bin/sh", "-c", "printf %s " + harmoloom::shell_quote(s)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, harmoloom::to_utf8_lossy(s));
  }
}

TEST(Quoting, TheStatementReaderReadsAppleScriptStringBackAsTheInput) {
  for (const auto& s : hostile_strings(3000)) {
    SCOPED_TRACE(testing::PrintToString(s));
    // Unlike the shell rule, this one leaves invalid bytes alone, so the value must equal the
    // input itself. The end position must be the literal's length; a quote left unescaped would
    // close the literal early and leave text behind it.
    const std::string literal = harmoloom::apple_script_string(s);
    auto read = emulation::read_string_literal(literal, 0);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->value, s);
    EXPECT_EQ(read->end, literal.size());
  }
}

TEST(Quoting, BothRulesTogetherCarryAnyTextThroughTheRunner) {
  TempDir dir;
  const auto out = dir / "out";
  for (const auto& s : hostile_strings(40)) {
    SCOPED_TRACE(testing::PrintToString(s));
    // The order of quoting matters: each word is quoted for the shell first, and the finished
    // command is then quoted once as an AppleScript string. The output goes to a file so that the
    // bytes the command wrote are compared, not the script's own result.
    const std::string command =
        "printf %s " + harmoloom::shell_quote(s) + " > " + harmoloom::shell_quote(out.native());
    const auto outcome =
        platform::run_apple_script("do shell script " + harmoloom::apple_script_string(command));
    ASSERT_TRUE(outcome.initialized);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(testing_support::read_file(out), harmoloom::to_utf8_lossy(s));
  }
}

// The expected texts below use shell_quote itself, so they check how a command is put together.
// The quoting rule is checked by the Quoting tests above.
std::string q(const fs::path& p) { return harmoloom::shell_quote(p.native()); }

// Every root command runs in a fixed environment: nothing inherited, system folders on PATH, and a
// file mode mask that leaves what it creates writable by root alone.
std::string in_fixed_environment(const std::string& command) {
  // The whole command becomes one argument of the inner shell, so paths already quoted inside it
  // are quoted a second time here. With exec the outer shell is replaced and does not linger as a
  // parent.
  return "exec /usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin /bin/sh -c " +
         harmoloom::shell_quote("umask 022; " + command);
}

// The lock a root command holds for its whole life, in the record's folder.
std::string expected_lock(const fs::path& record, int wait) {
  // The lock's folder is made if absent, then must be a real folder and not a link, must belong to
  // the user running the command, and loses write permission for group and others. If one of these
  // steps fails, the command prints the reason and exits with 1 before it touches a bundle.
  const std::string f = q(record.parent_path());
  // The lock is a symbolic link whose target is the holder's process id, as ln fails if the name
  // exists. When that process is gone, a waiter first takes a second link, .break, and reads the
  // lock again before removing it, so two waiters can't both clear it and delete a fresh lock.
  // Otherwise it sleeps a second per turn and exits with 75 after the given number. The traps are
  // set only once the lock is held, so a waiter that gives up leaves the other's lock alone. The
  // signal traps exit, which runs the EXIT trap.
  return "{ [ -d " + f + " ] || /bin/mkdir -p " + f + "; } && [ ! -L " + f + " ] && [ -O " + f +
         " ] && /bin/chmod go-w " + f + " || { echo " +
         harmoloom::shell_quote("Could not lock " + record.parent_path().native() +
                                ": it is not a folder of the administrator's.") +
         " >&2; exit 1; }; l=" + q(record.parent_path() / ".lock") +
         "; n=0; until /bin/ln -s $$ \"$l\" 2>/dev/null; do p=$(/usr/bin/readlink \"$l\" "
         "2>/dev/null); if [ -n \"$p\" ] && ! kill -0 \"$p\" 2>/dev/null && /bin/ln -s $$ "
         "\"$l.break\" 2>/dev/null; then [ \"$(/usr/bin/readlink \"$l\" 2>/dev/null)\" != \"$p\" ] "
         "|| /bin/rm -f \"$l\"; /bin/rm -f \"$l.break\"; elif b=$(/usr/bin/readlink \"$l.break\" "
         "2>/dev/null) && ! kill -0 \"$b\" 2>/dev/null; then /bin/rm -f \"$l.break\"; elif [ $n "
         "-ge " +
         std::to_string(wait) + " ]; then echo " +
         harmoloom::shell_quote(
             "Another installation or removal of Harmoloom is running: try again when it has "
             "finished.") +
         " >&2; exit 75; else n=$((n+1)); /bin/sleep 1; fi; done; trap '/bin/rm -f \"$l\"' EXIT; "
         "trap 'exit 129' HUP; trap 'exit 130' INT; trap 'exit 143' TERM; ";
}

// The root command's reading of its copies: a listing of each tree by the system's own tools, and
// the SHA-256 of what comes in.
std::string expected_check_functions() {
  // Command substitution drops trailing line feeds, hence the dot that is added and cut off again
  // for nl and for link targets. The function s reduces a digest tool's output to its last word.
  // hw runs in a subshell, so its cd does not leak, and sorts bytewise for a stable order. A
  // folder or file gives its ten mode characters and path, as in "-rw-r--r--
  // ./Contents/Info.plist", a file also a line with its digest, and a link its target. A name
  // holding a line feed could imitate other lines, so such a tree yields just "newline".
  return std::string(R"sh(nl=$(printf '\n.'); nl=${nl%.}; s() { h=$()sh") +
         platform::sha256_command() +
         R"sh(); h=${h%"  -"}; printf '%s\n' "${h##* }"; }; hw() ( cd "$1" || exit 1; )sh"
         R"sh(if [ -n "$(/usr/bin/find . -name "*$nl*" -print)" ]; then echo newline; exit 0; fi; )sh"
         R"sh(/usr/bin/find . -print | LC_ALL=C /usr/bin/sort | while IFS= read -r p; do )sh"
         R"sh(if [ -L "$p" ]; then t=$(/usr/bin/readlink "$p"; echo .); )sh"
         R"sh(printf 'l %s\n> %s\n' "$p" "${t%"$nl."}"; else m=$(/bin/ls -ld "$p"); )sh"
         R"sh(printf '%s %s\n' "${m%"${m#??????????}"}" "$p"; if [ -f "$p" ]; then )sh"
         R"sh(printf '= %s\n' "$(s < "$p")"; fi; fi; done ))sh";
}

// It ends in false and not in exit, so the failure travels through the surrounding && chain to the
// else branch, which removes the copies. An exit here would leave them behind.
std::string failing_unless(const std::string& test, const std::string& why) {
  return "{ " + test + " || { echo " + harmoloom::shell_quote(why) + " >&2; false; }; }";
}

// The install command's documented shape, built from its parts with the product's quoting rule:
//   { leftovers of earlier runs } 2>/dev/null; { FOLDERS EXIST; } || mkdir -p FOLDERS &&
//   if COPY-ALL && { UNMARK-ALL; CHECK-ALL; } && ROOTS-OWN && CLEAR-SETUID &&
//      EACH-HOLDS-THE-PAYLOAD &&
//      RECORD-COPY && RECORD-HOLDS-ITS-TEXT; then
//   if SWAP-ALL && RECORD-INTO-PLACE; then REMOVE-OLD; [AU REFRESH;] exit 0; else UNDO; exit; fi;
//   else REMOVE-COPIES; exit; fi
std::string expected_install_command(const harmoloom::InstallPlan& plan,
                                     const std::string& au_refresh) {
  // The tools' paths as the command spells them: the checkout may sit under any folder name.
  const std::string ditto = harmoloom::shell_word(platform::ditto_path());
  const std::string xattr = harmoloom::shell_word(platform::xattr_path());
  std::string cleanup, leftovers, present, mkdirs, copy, copies, tests, swap, undo, discard, old,
      holds;
  std::vector<fs::path> folders;
  bool au = false;
  int index = 0;
  // Each folder is named once however many bundles share it. The two texts grow together: a chain
  // of -d tests, and the argument list for the mkdir that runs only if one of those tests fails.
  auto add_folder = [&](const fs::path& f) {
    if (std::find(folders.begin(), folders.end(), f) != folders.end()) return;
    folders.push_back(f);
    present += (present.empty() ? "[ -d " : " && [ -d ") + q(f) + " ]";
    mkdirs += " " + q(f);
  };
  auto sep = [](std::string& s, const char* between) {
    if (!s.empty()) s += between;
  };
  // Leftovers of earlier runs, beside each bundle installed now and each other one given, once.
  std::vector<fs::path> places;
  for (const auto& pair : plan.pairs) places.push_back(pair.destination);
  places.insert(places.end(), plan.recover.begin(), plan.recover.end());
  for (std::size_t i = 0; i < places.size(); ++i) {
    // A place is skipped if it already occurred earlier in the list, so a bundle that is both
    // installed now and listed in recover is tidied once.
    if (std::find(places.begin(), places.begin() + i, places[i]) != places.begin() + i) continue;
    const fs::path folder = places[i].parent_path(), name = places[i].filename();
    const std::string d = q(places[i]);
    sep(cleanup, "; ");
    // The star stands outside the quotes so that the shell expands it and takes in the names of
    // every earlier run. Where nothing matches, the pattern stays as literal text, which the -e
    // and -L tests filter out. An old bundle set aside is moved back if its place is empty and
    // deleted if the place is taken, so an interrupted swap does not cost the user the earlier
    // bundle.
    cleanup += "for f in " + q(folder / ("." + name.native() + ".outgoing-")) +
               "*; do if [ -e \"$f\" ] || [ -L \"$f\" ]; then if [ -e " + d + " ] || [ -L " + d +
               " ]; then /bin/rm -rf \"$f\"; else /bin/mv -f \"$f\" " + d + "; fi; fi; done";
    // Incoming copies are simply deleted: they never reached their place, so nothing depends on
    // them.
    leftovers += " " + q(folder / ("." + name.native() + ".incoming-")) + "*";
  }
  for (const auto& [src, dest, listing, folders, companions] : plan.pairs) {
    const fs::path folder = dest.parent_path(), name = dest.filename();
    const std::string in = q(folder / ("." + name.native() + ".incoming-" + plan.id));
    const std::string out = q(folder / ("." + name.native() + ".outgoing-" + plan.id));
    const std::string d = q(dest);
    au = au || dest.extension() == ".component";
    add_folder(folder);
    sep(copy, " && ");
    // The copy is made beside the destination under a hidden name with the run's id. The later
    // swap is then a rename within one folder, and the bundle in use is untouched while copying
    // goes on.
    copy += ditto + " --rsrc --extattr " + q(src) + " " + in;
    copies += " " + in;
    if (!companions.empty()) {
      std::string paths;
      for (const auto& c : companions) {
        std::string pattern;
        const fs::path copy = folder / ("." + name.native() + ".incoming-" + plan.id);
        const std::string path = (copy / c).native();
        // The -path test of find takes a pattern, so the characters special to it get a backslash
        // over the whole path, folder included. For example ._[x]*? becomes ._\[x]\*\? and matches
        // that one name alone. The shell quoting is applied after this, around the finished
        // pattern.
        for (const char ch : path) {
          if (ch == '*' || ch == '?' || ch == '[' || ch == '\\') pattern += '\\';
          pattern += ch;
        }
        paths += (paths.empty() ? "-path " : " -o -path ") + harmoloom::shell_quote(pattern);
      }
      holds += " && /usr/bin/find " + in + " -type f \\( " + paths + " \\) -exec /bin/rm -f {} +";
    }
    // The entry "." stands for the bundle's own folder and is replaced by the copy's path. An
    // entry that is missing or is a link is passed over without failing the chain, so chmod never
    // follows a link out of the copy.
    for (const auto& f : folders) {
      const fs::path copy = folder / ("." + name.native() + ".incoming-" + plan.id);
      const std::string path = q(f == "." ? copy : copy / f);
      holds +=
          " && { [ ! -d " + path + " ] || [ -L " + path + " ] || /bin/chmod 755 " + path + "; }";
    }
    // The listing is compared after the companions are removed and the folder modes set, so the
    // digest in the plan must describe the tree in that final state. The message names the
    // destination in its lossy form, as the shell word would carry it.
    holds += " && " + failing_unless(
                          "[ \"$(hw " + in + " | s)\" = " + harmoloom::shell_quote(listing) + " ]",
                          "The copy of " + src.filename().native() + " for " +
                              harmoloom::to_utf8_lossy(dest.native()) +
                              " does not hold what the installer's payload holds.");
    sep(tests, " && ");
    tests += "test -s " + q(folder / ("." + name.native() + ".incoming-" + plan.id) /
                            "Contents/MacOS/Harmoloom");
    const std::string n = std::to_string(++index);
    sep(swap, " && ");
    // The flags record how far the swap got for bundle n: aside_n once the old one has moved away,
    // placed_n once the new one stands in its place. With no old bundle the if succeeds without
    // setting aside_n, and the chain goes on.
    swap += "{ if [ -e " + d + " ] || [ -L " + d + " ]; then /bin/mv -f " + d + " " + out +
            " && aside_" + n + "=1; fi && /bin/mv -f " + in + " " + d + " && placed_" + n + "=1; }";
    // Each new part goes in front, so the undo runs in reverse order. Say the second of two
    // bundles fails after its old one was moved: aside_2 is set and placed_2 is not, so only the
    // old one is moved back; then the first bundle's new copy returns to its incoming name, where
    // the discard step deletes it, and its old one comes back.
    undo = "if [ -n \"$placed_" + n + "\" ]; then /bin/mv -f " + d + " " + in +
           "; fi; if [ -n \"$aside_" + n + "\" ] && [ ! -e " + d + " ] && [ ! -L " + d +
           " ]; then /bin/mv -f " + out + " " + d + "; fi" + (undo.empty() ? "" : "; " + undo);
    sep(discard, " ");
    discard += in;
    sep(old, " ");
    old += out;
  }
  if (!plan.pairs.empty()) {
    // The xattr call is followed by a semicolon, so its status is ignored and the group answers
    // with the executable tests alone. Ownership comes next, with -h so that links themselves are
    // changed and not their targets, then the set-user and set-group bits, and last the
    // comparisons, which thus see the tree as it will be swapped in.
    copy += " && { " + xattr + " -dr com.apple.quarantine" + copies + " 2>/dev/null; " + tests +
            "; } && " + platform::chown_path() + " -R -h 0:0" + copies + " && /usr/bin/find" +
            copies + " ! -type l \\( -perm -4000 -o -perm -2000 \\) -exec /bin/chmod ug-s {} +" +
            holds;
  }
  if (plan.record) {
    const fs::path folder = plan.record->destination.parent_path();
    const std::string in = q(folder / (".install-record.json.incoming-" + plan.id));
    add_folder(folder);
    leftovers += " " + q(folder / ".install-record.json.incoming-") + "*";
    // The digest is taken from the copy and not from the staged file, so a change made to the
    // staged record before or during the cp is caught.
    copy += " && /bin/cp " + q(plan.record->staged) + " " + in + " && " +
            failing_unless(
                "[ \"$(s < " + in + ")\" = " + harmoloom::shell_quote(plan.record->digest) + " ]",
                "The install record changed after the installer wrote it.");
    // The record moves last, after all bundles are in place. If this move fails the swap as a
    // whole fails, and the undo puts the earlier bundles back.
    swap += " && /bin/mv -f " + in + " " + q(plan.record->destination);
    discard += " " + in;
  }
  // The semicolon keeps a failed refresh from failing an install that is already complete; the
  // command still reaches its exit 0.
  const std::string refresh = au && !au_refresh.empty() ? au_refresh + " >/dev/null 2>&1; " : "";
  cleanup += "; for f in" + leftovers +
             "; do if [ -e \"$f\" ] || [ -L \"$f\" ]; then /bin/rm -rf \"$f\"; fi; done";
  // The lock lives in the record's folder, so a plan without a record takes none. The check
  // functions are defined in either case.
  const std::string lock =
      (plan.record ? expected_lock(plan.record->destination, plan.lock_wait_seconds) : "") +
      expected_check_functions() + "; ";
  // The steps rely on the shell's left-to-right reading of || and &&: the if is entered when the
  // folders exist or mkdir has made them. Cleanup runs in silence and its status is not looked at.
  // In both else branches the status is saved in s first, since the undo and rm commands would
  // overwrite it, and it becomes the command's exit status. The old bundles are deleted only after
  // every move has succeeded.
  return in_fixed_environment(lock + "{ " + cleanup + "; } 2>/dev/null; { " + present +
                              "; } || /bin/mkdir -p" + mkdirs + " && if " + copy + "; then if " +
                              swap + "; then /bin/rm -rf " + old + "; " + refresh +
                              "exit 0; else s=$?; " + undo + "; /bin/rm -rf " + discard +
                              "; exit $s; fi; else s=$?; /bin/rm -rf " + discard + "; exit $s; fi");
}

TEST(InstallCommand, ItsShapeForEveryKindOfFolder) {
  const std::string refresh = "/usr/bin/killall -9 AudioComponentRegistrar";
  const std::vector<std::string> folders = {"/Library/Audio/Plug-Ins", "/Users/Mo/Plug-Ins of Mo's",
                                            "/x/$(id) `id`/*",         "/x/line\nfeed/back\\slash",
                                            "/Caf\xC3\xA9/-rf",        "/"};
  for (const auto& base : folders) {
    SCOPED_TRACE(testing::PrintToString(base));
    const fs::path root(base);
    harmoloom::InstallPlan plan;
    plan.id = "1765900000000000000";
    // Only the texts are compared here, so the listings can be short made-up words. The component
    // carries folders, with "." among them, and a companion named with pattern characters; the
    // other two have neither, which covers the empty branches.
    plan.pairs = {{"/tmp/stage 1/Harmoloom.vst3", root / "VST3/Harmoloom.vst3", "a1", {}},
                  {"/tmp/stage 1/Harmoloom.component",
                   root / "Components/Harmoloom.component",
                   "b2",
                   {".", "Contents/Resources"},
                   {"Contents/._Info.plist", "._[x]*?"}},
                  {"/tmp/stage 1/Harmoloom.aaxplugin", root / "Harmoloom.aaxplugin", "c3", {}}};
    plan.record =
        harmoloom::RecordPlacement{"/tmp/stage 1/install-record.json",
                                   root / "Application Support/O/H/install-record.json", "d4"};
    EXPECT_EQ(harmoloom::build_install_command(plan, refresh),
              expected_install_command(plan, refresh));
    // Only an Audio Unit calls for the registry to rescan; where there is none, nothing runs.
    EXPECT_NE(harmoloom::build_install_command(plan, refresh).find(refresh), std::string::npos);
    EXPECT_EQ(harmoloom::build_install_command(plan, "").find("killall"), std::string::npos);
    // Index 1 is the component. Without it the refresh command is still passed in, yet must not
    // appear.
    plan.pairs.erase(plan.pairs.begin() + 1);
    EXPECT_EQ(harmoloom::build_install_command(plan, refresh),
              expected_install_command(plan, refresh));
    EXPECT_EQ(harmoloom::build_install_command(plan, refresh).find("killall"), std::string::npos);
    // Fewer formats than an earlier run installed: its leftovers beside the others are tidied too.
    plan.recover = {root / "VST3/Harmoloom.vst3", root / "Components/Harmoloom.component",
                    "/elsewhere/Harmoloom.component"};
    EXPECT_EQ(harmoloom::build_install_command(plan, refresh),
              expected_install_command(plan, refresh));
    plan.recover.clear();
    plan.record.reset();
    EXPECT_EQ(harmoloom::build_install_command(plan, refresh),
              expected_install_command(plan, refresh));
  }
}

TEST(InstallCommand, TheShellReadsEveryPathBackAsItWas) {
  // Each path of a hostile folder comes back intact through a real shell: the command's words are
  // printed instead of run.
  TempDir dir;
  for (const auto& s : hostile_strings(30)) {
    if (s.find('\0') != std::string::npos) continue;
    SCOPED_TRACE(testing::PrintToString(s));
    // The leading F keeps the folder name from being empty when the random string is.
    const fs::path dest = fs::path("/p") / ("F" + s) / "Harmoloom.vst3";
    const auto names = harmoloom::swap_names(dest, "7");
    // A zero byte ends each path because it is the one byte a path can't hold, while these folder
    // names may well contain line feeds.
    const std::string words = "printf '%s\\0' " + q(dest) + " " +
                              harmoloom::shell_quote(names.incoming) + " " +
                              harmoloom::shell_quote(names.outgoing);
    auto r = testing_support::run_command({"/bin/sh", "-c", words});
    const std::string want = harmoloom::to_utf8_lossy(dest.native());
    const auto folder = fs::path(want).parent_path().native();
    EXPECT_EQ(r.out, want + std::string(1, '\0') + folder + "/.Harmoloom.vst3.incoming-7" +
                         std::string(1, '\0') + folder + "/.Harmoloom.vst3.outgoing-7" +
                         std::string(1, '\0'));
  }
}

TEST(InstallCommand, PromptsAndScripts) {
  EXPECT_EQ(harmoloom::build_elevated_script(
                "a 'b' \"c\"",
                harmoloom::elevation_prompt("Harmoloom", harmoloom::ElevationPurpose::install)),
            R"(do shell script "a 'b' \"c\"" with administrator privileges with prompt )"
            R"("Harmoloom needs permission to install audio plugins.")");
  EXPECT_EQ(
      harmoloom::build_elevated_script(
          "a", harmoloom::elevation_prompt("The \"Loom\"", harmoloom::ElevationPurpose::remove)),
      R"(do shell script "a" with administrator privileges with prompt )"
      R"("The \"Loom\" needs permission to remove audio plugins.")");
}

TEST(UninstallCommand, ItsShape) {
  const std::string refresh = "/usr/bin/killall -9 AudioComponentRegistrar";
  const std::vector<fs::path> bundles = {"/L/VST3/Harmoloom.vst3", "/L/Plug's/Harmoloom.component"};
  const fs::path record = "/L/App Support/install-record.json";
  // Leftovers go first, with errors silenced and the status ignored. The bundles follow, joined by
  // &&, and the record comes last, so a bundle that can't be removed leaves the record in place.
  // The refresh sits in a group ending in exit 0, so its own failure does not count.
  EXPECT_EQ(harmoloom::build_uninstall_command(bundles, record, refresh),
            in_fixed_environment(expected_lock(record, 60) + "{ /bin/rm -rf " +
                                 q("/L/VST3/.Harmoloom.vst3.incoming-") + "* " +
                                 q("/L/VST3/.Harmoloom.vst3.outgoing-") + "*; /bin/rm -rf " +
                                 q("/L/Plug's/.Harmoloom.component.incoming-") + "* " +
                                 q("/L/Plug's/.Harmoloom.component.outgoing-") + "*; /bin/rm -f " +
                                 q("/L/App Support/.install-record.json.incoming-") +
                                 "*; } 2>/dev/null; /bin/rm -rf " + q(bundles[0]) +
                                 " && /bin/rm -rf " + q(bundles[1]) + " && /bin/rm -f " +
                                 q(record) + " && { " + refresh + " >/dev/null 2>&1; exit 0; }"));
  // The first bundle alone is a VST3, so the refresh must be left out.
  EXPECT_EQ(harmoloom::build_uninstall_command(std::span(bundles).first(1), record, refresh)
                .find("killall"),
            std::string::npos);
}

TEST(CopyWithAdministratorRights, NothingToCopyRunsNoScript) {
  bool asked = false;
  const harmoloom::Elevate elevate = [&](const std::string&, harmoloom::ElevationPurpose) {
    asked = true;
    return harmoloom::Result<>();
  };
  EXPECT_TRUE(harmoloom::copy_with_administrator_rights(elevate, {}));
  EXPECT_FALSE(asked);
}

void set_attr(const fs::path& p, std::string_view mac_name, std::string_view value) {
  const std::string name = platform::native_xattr_name(mac_name);
  ASSERT_EQ(lsetxattr(p.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << p;
}

std::optional<std::string> get_attr(const fs::path& p, std::string_view mac_name) {
  const std::string name = platform::native_xattr_name(mac_name);
  char buf[256];
  const ssize_t n = lgetxattr(p.c_str(), name.c_str(), buf, sizeof buf);
  // Any failure reads as an absent attribute, including a value longer than the buffer; the values
  // set in these tests are far shorter.
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// A bundle like the payload's: executable, property list, a link, and attributes.
void stage_bundle(const fs::path& bundle, std::string_view executable, bool quarantined) {
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(bundle / "Contents/Resources");
  const auto exe = bundle / "Contents/MacOS/Harmoloom";
  testing_support::write_file(exe, executable);
  fs::permissions(exe, fs::perms(0755));
  testing_support::write_file(bundle / "Contents/Info.plist", "<plist/>");
  // Mode 0640 differs from what a umask of 022 would give a new file, so finding it on the
  // installed copy shows that the mode was carried over.
  fs::permissions(bundle / "Contents/Info.plist", fs::perms(0640));
  fs::create_symlink("../Info.plist", bundle / "Contents/Resources/Info.link");
  set_attr(bundle / "Contents/Info.plist", "com.example.keep", "kept");
  if (quarantined) {
    // Both the bundle's own folder and a file deep inside are marked, so that removing the mark
    // only at the top would be noticed.
    set_attr(bundle, "com.apple.quarantine", "0081;00000000;Browser;");
    set_attr(exe, "com.apple.quarantine", "0081;00000000;Browser;");
  }
}

harmoloom::InstallPlan plan_for(const std::vector<BundlePair>& pairs, std::string id) {
  // The plan has no record, so the command takes no lock. It is built anew for each run, after the
  // staged files were changed, and each run has its own id.
  return testing_support::expecting_what_is_staged({pairs, std::move(id), std::nullopt});
}

TEST(CopyWithAdministratorRights, CopiesEveryBundleAndFailsAsAWholeWhenOneFails) {
  if (geteuid() != 0) GTEST_SKIP() << "the elevated copy runs directly only as root";
  ASSERT_TRUE(fs::exists(platform::ditto_path())) << "the ditto stand-in is not built";
  ASSERT_TRUE(fs::exists(platform::xattr_path())) << "the xattr stand-in is not built";
  TempDir dir;
  const auto stage = dir / "stage";
  const auto plugins = dir / "Plug-Ins of Mo's";  // the blank and quote go through both quotings
  stage_bundle(stage / "Harmoloom.vst3", "vst3 code", true);
  stage_bundle(stage / "Harmoloom.component", "au code", false);
  // Staged by the desktop user, whose items the copying tool would keep as theirs.
  for (const auto& item : fs::recursive_directory_iterator(stage))
    ASSERT_EQ(lchown(item.path().c_str(), 65534, 65534), 0) << item.path();
  const std::vector<BundlePair> pairs{
      {stage / "Harmoloom.vst3", plugins / "VST3/Harmoloom.vst3"},
      {stage / "Harmoloom.component", plugins / "Components/Harmoloom.component"}};
  // An earlier copy of the second bundle, with a file the new one does not have.
  fs::create_directories(pairs[1].destination);
  testing_support::write_file(pairs[1].destination / "stale", "old");

  auto loop = shell::EventLoop::create();
  const auto elevate = harmoloom::elevate_on_main_thread(shell::AppHandle(loop), "Harmoloom");
  auto copied = harmoloom::copy_with_administrator_rights(elevate, plan_for(pairs, "1"));
  ASSERT_TRUE(copied) << copied.error();
  for (const auto& [src, dest, listing, folders, companions] : pairs) {
    SCOPED_TRACE(dest.string());
    const auto exe = dest / "Contents/MacOS/Harmoloom";
    EXPECT_EQ(testing_support::read_file(exe),
              testing_support::read_file(src / "Contents/MacOS/Harmoloom"));
    EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(dest / "Contents/Info.plist").permissions(), fs::perms(0640));
    EXPECT_TRUE(fs::is_symlink(dest / "Contents/Resources/Info.link"));
    EXPECT_EQ(fs::read_symlink(dest / "Contents/Resources/Info.link"), "../Info.plist");
    EXPECT_EQ(get_attr(dest / "Contents/Info.plist", "com.example.keep"), "kept");
    EXPECT_EQ(get_attr(dest, "com.apple.quarantine"), std::nullopt);
    EXPECT_EQ(get_attr(exe, "com.apple.quarantine"), std::nullopt);
    EXPECT_EQ(testing_support::temporary_names_in(dest.parent_path()), std::vector<std::string>{});
    // What is installed is root's alone, whoever staged it.
    for (const auto& item : fs::recursive_directory_iterator(dest)) {
      // lstat is used so that a link's own owner is checked and not that of the file it points to.
      struct stat st;
      ASSERT_EQ(lstat(item.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << item.path();
      EXPECT_EQ(st.st_gid, 0u) << item.path();
    }
  }
  // The bundle is replaced as a whole and not merged into the old one, so a file known only to the
  // earlier copy is gone.
  EXPECT_FALSE(fs::exists(pairs[1].destination / "stale"));
  // The staged bundles keep their marks; only the installed copies lose them.
  EXPECT_TRUE(get_attr(stage / "Harmoloom.vst3", "com.apple.quarantine"));

  // Second run: the first bundle's copy fails; the installed ones stay as they were.
  fs::remove_all(stage / "Harmoloom.vst3");
  // The second bundle is given new code so that the later check can tell "au code" from "new au":
  // it must keep the old text although its own source was in order.
  testing_support::write_file(stage / "Harmoloom.component/Contents/MacOS/Harmoloom", "new au");
  auto second = harmoloom::copy_with_administrator_rights(elevate, plan_for(pairs, "2"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().rfind("AppleScript execution error: {", 0), 0u) << second.error();
  EXPECT_NE(second.error().find("Cannot get the real path for source"), std::string::npos)
      << second.error();
  EXPECT_EQ(testing_support::read_file(pairs[0].destination / "Contents/MacOS/Harmoloom"),
            "vst3 code");
  EXPECT_EQ(testing_support::read_file(pairs[1].destination / "Contents/MacOS/Harmoloom"),
            "au code");

  // A copy that arrives without a usable executable fails too, also when it is the last one.
  stage_bundle(stage / "Harmoloom.vst3", "new vst3", false);
  // Both copies are made this time, but test -s finds the second executable empty and returns 1.
  // That status passes through the saved s to the exit, which is why the error number expected is
  // 1. No swap has begun, so the first bundle keeps its old code as well.
  testing_support::write_file(stage / "Harmoloom.component/Contents/MacOS/Harmoloom", "");
  auto empty = harmoloom::copy_with_administrator_rights(elevate, plan_for(pairs, "3"));
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().find("\"NSAppleScriptErrorNumber\": 1"), std::string::npos)
      << empty.error();
  EXPECT_EQ(testing_support::read_file(pairs[0].destination / "Contents/MacOS/Harmoloom"),
            "vst3 code");
  EXPECT_EQ(testing_support::read_file(pairs[1].destination / "Contents/MacOS/Harmoloom"),
            "au code");
  for (const auto& [src, dest, listing, folders, companions] : pairs) {
    EXPECT_EQ(testing_support::temporary_names_in(dest.parent_path()), std::vector<std::string>{})
        << dest;
  }
}

}  // namespace
