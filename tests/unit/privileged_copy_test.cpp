// The root command: both quoting rules, the command and script texts through a real shell, and
// real copies by the root side over the stand-in tools.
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

#include "crafted_payload.hpp"
#include "elevation/runners.hpp"
#include "emulation/applescript_reader.hpp"
#include "engine/digest.hpp"
#include "engine/product.hpp"
#include "engine/root/root_command.hpp"
#include "engine/unicode.hpp"
#include "platform/script_engine.hpp"
#include "platform/tools.hpp"
#include "platform/utf8.hpp"
#include "platform/xattr_names.hpp"
#include "shell/event_loop.hpp"
#include "test_support.hpp"
#include "window/main_thread_script.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Single quotes stop the shell from expanding anything, so only the apostrophe needs work: the
// quote is closed, the apostrophe is written inside double quotes, and the quote is opened again.
// Thus Plug's becomes 'Plug'"'"'s'. Empty text must still give '', or the argument would vanish
// from the command.
TEST(Quoting, ShellQuoteTable) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Bytes that are not UTF-8 come out as the replacement character EF BF BD. A lone FF gives one,
  // and so does the cut-off pair E2 82, which counts as a single broken sequence and not as two.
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

// An AppleScript literal sits in double quotes, so a double quote and a backslash each gain a
// backslash, and a line feed is written as \n. Single quotes pass unchanged, which lets text
// already quoted for the shell be wrapped a second time.
TEST(Quoting, AppleScriptStringTable) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // A line feed and the two characters backslash and n must stay apart: the first becomes \n and
  // the second \\n. If backslashes were not doubled, both would read back as a line feed.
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
  // No piece begins with a UTF-8 continuation byte, so the cut-off ones, C3 and E2 82, stay broken
  // whatever is glued after them. ED A0 80 is an encoded surrogate, which UTF-8 does not allow. No
  // piece holds a NUL, which a command argument could not carry.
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
  // The generator starts afresh on each call, so a shorter list is the beginning of a longer one:
  // the 12 strings of one test are the first 12 of another's 150.
  std::mt19937 rng(20240611);
  // Zero to eight pieces are joined, so the empty string can turn up too. Both bounds are
  // inclusive, hence the size less one.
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
  for (const auto& s : hostile_strings(150)) {
    SCOPED_TRACE(testing::PrintToString(s));
    // The text is the argument of printf and not its format, so a %s inside it stays as it is. No
    // line feed is added either, and the output can be compared byte for byte.
    auto r =
        testing_support::run_command({"/bin/sh", "-c", "printf %s " + harmoloom::shell_quote(s)});
    EXPECT_EQ(r.status, 0);
    // The shell gives back the repaired text, not the input: shell_quote has already replaced the
    // broken bytes. For valid UTF-8 the two are equal.
    EXPECT_EQ(r.out, harmoloom::to_utf8_lossy(s));
  }
}

// Unlike the shell rule, this one leaves broken UTF-8 alone, so the value read must equal the
// input itself.
TEST(Quoting, TheStatementReaderReadsAppleScriptStringBackAsTheInput) {
  for (const auto& s : hostile_strings(3000)) {
    SCOPED_TRACE(testing::PrintToString(s));
    const std::string literal = harmoloom::apple_script_string(s);
    auto read = emulation::read_string_literal(literal, 0);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->value, s);
    // The reader must stop exactly at the end of the literal. A double quote left without its
    // backslash would close the string early and leave a rest behind.
    EXPECT_EQ(read->end, literal.size());
  }
}

// The text is quoted for the shell first, and the whole command is then quoted for AppleScript.
// The runner undoes them in the opposite order: the script engine reads the literal, then the
// shell reads the command.
TEST(Quoting, BothRulesTogetherCarryAnyTextThroughTheRunner) {
  TempDir dir;
  const auto out = dir / "out";
  for (const auto& s : hostile_strings(40)) {
    SCOPED_TRACE(testing::PrintToString(s));
    // The output goes to a file because the result of do shell script may have its line ends
    // changed. Each round overwrites the file of the one before.
    const std::string command =
        "printf %s " + harmoloom::shell_quote(s) + " > " + harmoloom::shell_quote(out.native());
    const auto outcome =
        platform::run_apple_script("do shell script " + harmoloom::apple_script_string(command));
    ASSERT_TRUE(outcome.initialized);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(testing_support::read_file(out), harmoloom::to_utf8_lossy(s));
  }
}

std::string q(const std::string& p) { return harmoloom::shell_quote(p); }

// The base goes into the record path and all three bundle folders, so one awkward folder name
// tests four places of the command. The id is fixed to keep the text the same on each run.
harmoloom::root::RootPlan three_bundles_in(const std::string& base) {
  harmoloom::root::RootPlan plan;
  plan.id = "1765900000000000000";
  plan.record = base + "/Application Support/O/H/install-record.json";
  plan.bundles = {{harmoloom::PluginFormat::Vst3, base + "/VST3"},
                  {harmoloom::PluginFormat::AudioUnit, base + "/Components"},
                  {harmoloom::PluginFormat::Aax, base + "/Avid/Plug-Ins"}};
  return plan;
}

// The root command's documented shape, for an executable outside an application bundle:
//   exec env -i PATH=SYSTEM sh -c 'umask 077; d=$(mktemp -d ROOT-TMP/...) || exit 70;
//     trap REMOVE-d EXIT; cp EXE "$d/installer" && h=$(SHA256 < COPY) && [ HASH = DIGEST ] ||
//     { REFUSED; exit 70; }; COPY --run-plan PLAN...'
std::string expected_root_command(const harmoloom::OwnExecutable& exe,
                                  const harmoloom::root::RootPlan& plan) {
  // The copy's path stands in double quotes because $d must be expanded by the inner shell. The
  // plan's arguments go through shell_word instead, so nothing in them is expanded.
  std::string run = "\"$d/installer\" --run-plan";
  for (const auto& arg : harmoloom::root::plan_arguments(plan))
    run += " " + harmoloom::shell_word(arg);
  // The outer q keeps the first shell from expanding $d and $h, and the executable's path is
  // therefore quoted twice. The hash is taken from the copy, so the bytes checked are the bytes
  // run. Removing "  -" first turns "abc  -" into "abc"; the last word is then kept, so "label=
  // abc" gives "abc" too. A failed copy, a failed hash and a wrong digest all reach the same
  // refusal, and the trap removes the folder on each way out.
  return "exec /usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin /bin/sh -c " +
         q("umask 077; d=$(/usr/bin/mktemp -d \"" + std::string(platform::root_temp_folder()) +
           "/" + harmoloom::name_slug(testing_support::product().product) +
           "-root.XXXXXXXX\") || exit 70; trap '/bin/rm -rf \"$d\"' EXIT; /bin/cp " + q(exe.path) +
           " \"$d/installer\" && h=$(" + platform::sha256_command() +
           " < \"$d/installer\") && h=${h%\"  -\"} && [ \"${h##* }\" = " + exe.digest +
           " ] || { echo " + q(harmoloom::root::copy_refused_text()) + " >&2; exit 70; }; " + run);
}

TEST(RootCommand, ItsShapeForEveryKindOfFolder) {
  // After a plain folder come a blank with an apostrophe, substitutions with a glob, a line feed
  // with a backslash, and a non-ASCII name followed by a part that looks like an option.
  const std::vector<std::string> folders = {"/Library/Audio/Plug-Ins", "/Users/Mo/Plug-Ins of Mo's",
                                            "/x/$(id) `id`/*", "/x/line\nfeed/back\\slash",
                                            "/Caf\xC3\xA9/-rf"};
  // Only the text is compared and nothing runs, so the file need not exist and any 64 digits do as
  // its digest. The apostrophe and blank in the path test the double quoting.
  const harmoloom::OwnExecutable exe{"/opt/Harmoloom's Installer/harmoloom-installer",
                                     std::string(64, 'f')};
  for (const auto& base : folders) {
    SCOPED_TRACE(testing::PrintToString(base));
    const auto plan = three_bundles_in(base);
    EXPECT_EQ(harmoloom::root::build_root_command(exe, plan, ""), expected_root_command(exe, plan));
  }
  // In an application bundle, the whole bundle is copied, and a signed build's copy must carry
  // its team's signature.
  const harmoloom::OwnExecutable app{"/Applications/H I.app/Contents/MacOS/H I",
                                     std::string(64, 'f')};
  const auto text = harmoloom::root::build_root_command(app, three_bundles_in("/L"), "TEAM123456");
  // These parts are written as they stand inside the outer single quotes, where each inner
  // apostrophe reads '"'"'. In the last one a double-quoted piece, which expands $d, and a
  // single-quoted piece, which does not, join into one word.
  for (const std::string part :
       {"/usr/bin/ditto '\"'\"'/Applications/H I.app'\"'\"' \"$d/installer.app\"",
        "/usr/bin/codesign --verify --strict -R '\"'\"'=anchor apple generic and certificate "
        "leaf[subject.OU] = \"TEAM123456\"'\"'\"' \"$d/installer.app\"",
        "\"$d/installer.app\"/'\"'\"'Contents/MacOS/H I'\"'\"' --run-plan install"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

// A stand-in for the installer that writes the arguments it was given, each ended by a NUL.
std::string arguments_writer(const fs::path& out) {
  // Arguments may hold line feeds, so a NUL is the one separator that cannot be part of them.
  return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + q(out.native()) +
         "\nid -u >> " + q(out.native()) + ".uid\n";
}

// Each round runs the command twice: with the file as it was hashed, where the copy must receive
// the plan's arguments unchanged, and with one comment line added, where the digest no longer fits
// and nothing may start.
TEST(RootCommand, ARealShellRunsTheCheckedCopyWithThePlanAsItWas) {
  TempDir dir;
  const fs::path out = dir / "arguments";
  const fs::path exe = dir / "installer";
  for (const auto& s : hostile_strings(12)) {
    SCOPED_TRACE(testing::PrintToString(s));
    // Broken UTF-8 is skipped because quoting replaces such bytes, and the arguments received
    // would then rightly differ from the plan's.
    if (!harmoloom::is_valid_utf8(s) || s.find('\0') != std::string::npos) continue;
    testing_support::write_file(exe, arguments_writer(out));
    // The copy takes its mode from this file less the umask, 0755 under 077 giving 0700. Without
    // the execute bit here the copy could not be started.
    fs::permissions(exe, fs::perms(0755));
    const harmoloom::OwnExecutable own{exe.string(),
                                       harmoloom::sha256_hex(testing_support::read_file(exe))};
    auto plan = three_bundles_in("/p/F" + s);
    // Output left from the round before could otherwise pass for this one's.
    fs::remove(out);
    auto r = testing_support::run_command(
        {"/bin/sh", "-c", harmoloom::root::build_root_command(own, plan, "")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = "--run-plan";
    // The NUL is added as a character of its own, since a string literal would end at it.
    want += '\0';
    for (const auto& arg : harmoloom::root::plan_arguments(plan)) want += arg + '\0';
    EXPECT_EQ(testing_support::read_file(out), want);
    // A file changed after it was hashed runs nowhere: the copy is refused.
    testing_support::write_file(exe, arguments_writer(out) + "# changed\n");
    fs::remove(out);
    r = testing_support::run_command(
        {"/bin/sh", "-c", harmoloom::root::build_root_command(own, plan, "")});
    // 70 is the status of the command's own refusal, and its message must be all there is on the
    // error stream.
    EXPECT_EQ(r.status, 70);
    EXPECT_EQ(r.err, harmoloom::root::copy_refused_text() + "\n");
    EXPECT_FALSE(fs::exists(out));
  }
}

// The product name is escaped inside the prompt as the command is in its literal, and the purpose
// picks the verb, install or remove. Single quotes stay bare in both.
TEST(RootCommand, PromptsAndScripts) {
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

// A failed assertion here leaves only this helper: the test goes on, though it is marked as
// failed. The call acts on a link itself, not on its target.
void set_attr(const fs::path& p, std::string_view mac_name, std::string_view value) {
  const std::string name = platform::native_xattr_name(mac_name);
  ASSERT_EQ(lsetxattr(p.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << p;
}

// Every failure reads as no attribute, including a value longer than the 256-byte buffer, so it
// suits short values only. An attribute that is present but empty gives an empty string.
std::optional<std::string> get_attr(const fs::path& p, std::string_view mac_name) {
  const std::string name = platform::native_xattr_name(mac_name);
  char buf[256];
  const ssize_t n = lgetxattr(p.c_str(), name.c_str(), buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// A bundle like the payload's: executable, property list, a link, and attributes.
void stage_bundle(const fs::path& bundle, std::string_view executable, bool quarantined) {
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(bundle / "Contents/Resources");
  const auto exe = bundle / testing_support::bundle_executable();
  testing_support::write_file(exe, executable);
  fs::permissions(exe, fs::perms(0755));
  testing_support::write_file(bundle / "Contents/Info.plist", "<plist/>");
  // The mode differs from the usual 0644, so a copy that set default modes instead of keeping them
  // would be noticed.
  fs::permissions(bundle / "Contents/Info.plist", fs::perms(0640));
  // The target is relative to the link's own folder and leads to Contents/Info.plist, so it holds
  // wherever the bundle is copied.
  fs::create_symlink("../Info.plist", bundle / "Contents/Resources/Info.link");
  set_attr(bundle / "Contents/Info.plist", "com.example.keep", "kept");
  if (quarantined) {
    set_attr(bundle, "com.apple.quarantine", "0081;00000000;Browser;");
    set_attr(exe, "com.apple.quarantine", "0081;00000000;Browser;");
  }
}

// The first run must install both bundles in full, replacing an older one. The second has a
// payload short of one bundle and must change nothing, not even for the bundle it does hold.
TEST(CopyWithAdministratorRights, CopiesEveryBundleAndFailsAsAWholeWhenOneFails) {
  if (geteuid() != 0) GTEST_SKIP() << "the root side runs directly only as root";
  ASSERT_TRUE(fs::exists(platform::ditto_path())) << "the ditto stand-in is not built";
  TempDir dir;
  const auto stage = dir / "stage";
  const auto plugins = dir / "Plug-Ins of Mo's";  // the blank and quote go through both quotings
  stage_bundle(stage / testing_support::bundle_name(harmoloom::PluginFormat::Vst3), "vst3 code",
               true);
  stage_bundle(stage / testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit), "au code",
               false);
  // Built by the maker's own account, whose owner no copy keeps.
  for (const auto& item : fs::recursive_directory_iterator(stage))
    ASSERT_EQ(lchown(item.path().c_str(), 65534, 65534), 0) << item.path();
  harmoloom::root::RootPlan plan;
  plan.id = "1";
  plan.record = (dir / "record/install-record.json").string();
  plan.bundles = {{harmoloom::PluginFormat::Vst3, (plugins / "VST3").string()},
                  {harmoloom::PluginFormat::AudioUnit, (plugins / "Components").string()}};
  // Source and destination of each bundle, VST3 at 0 and Audio Unit at 1; the checks below rely on
  // that order.
  const std::vector<std::pair<fs::path, fs::path>> pairs{
      {stage / testing_support::bundle_name(harmoloom::PluginFormat::Vst3),
       plugins / ("VST3/" + testing_support::bundle_name(harmoloom::PluginFormat::Vst3))},
      {stage / testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit),
       plugins /
           ("Components/" + testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit))}};
  // An earlier copy of the second bundle, with a file the new one does not have.
  fs::create_directories(pairs[1].second);
  testing_support::write_file(pairs[1].second / "stale", "old");

  auto copied = testing_support::run_crafted(plan, stage);
  ASSERT_TRUE(copied) << copied.error();
  for (const auto& [src, dest] : pairs) {
    SCOPED_TRACE(dest.string());
    const auto exe = dest / testing_support::bundle_executable();
    EXPECT_EQ(testing_support::read_file(exe),
              testing_support::read_file(src / testing_support::bundle_executable()));
    EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(dest / "Contents/Info.plist").permissions(), fs::perms(0640));
    EXPECT_TRUE(fs::is_symlink(dest / "Contents/Resources/Info.link"));
    // The link must arrive as a link with its target text unchanged, not as a copy of the property
    // list.
    EXPECT_EQ(fs::read_symlink(dest / "Contents/Resources/Info.link"), "../Info.plist");
    EXPECT_EQ(get_attr(dest / "Contents/Info.plist", "com.example.keep"), "kept");
    EXPECT_EQ(testing_support::temporary_names_in(dest.parent_path()), std::vector<std::string>{});
    // What is installed is root's alone, whoever made the payload.
    for (const auto& item : fs::recursive_directory_iterator(dest)) {
      // lstat reads the owner of the link itself; stat would report that of the file it points to.
      struct stat st;
      ASSERT_EQ(lstat(item.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << item.path();
      EXPECT_EQ(st.st_gid, 0u) << item.path();
    }
  }
  // The earlier bundle is replaced as a whole. Copying over it would have left this file among the
  // new ones.
  EXPECT_FALSE(fs::exists(pairs[1].second / "stale"));

  // Second run: the payload lacks the first bundle; the installed ones stay as they were.
  fs::remove_all(stage / testing_support::bundle_name(harmoloom::PluginFormat::Vst3));
  // The Audio Unit is still in the payload, now with other contents. Finding "au code" afterwards
  // therefore shows that it was not installed on its own, where unchanged contents would prove
  // nothing.
  testing_support::write_file(
      stage / ((testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit) + "/") +
               testing_support::bundle_executable()),
      "new au");
  plan.id = "2";
  auto second = testing_support::run_crafted(plan, stage);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, harmoloom::ErrorKind::damaged_payload) << second.error();
  EXPECT_EQ(testing_support::read_file(pairs[0].second / testing_support::bundle_executable()),
            "vst3 code");
  EXPECT_EQ(testing_support::read_file(pairs[1].second / testing_support::bundle_executable()),
            "au code");
  // The failed run must also leave no temporary names beside either bundle.
  for (const auto& [src, dest] : pairs) {
    EXPECT_EQ(testing_support::temporary_names_in(dest.parent_path()), std::vector<std::string>{})
        << dest;
  }
}

}  // namespace
