// The elevated copy: both quoting rules, the command and script texts, and real copies through
// the statement runner and the stand-in tools.
#include "privileged_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "emulation/applescript_reader.hpp"
#include "platform/script_engine.hpp"
#include "platform/tools.hpp"
#include "platform/xattr_names.hpp"
#include "shell/event_loop.hpp"
#include "test_support.hpp"
#include "unicode.hpp"

namespace {

namespace fs = std::filesystem;
using harmoloom::BundlePair;
using testing_support::TempDir;

TEST(Quoting, ShellQuoteTable) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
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
    const std::string command =
        "printf %s " + harmoloom::shell_quote(s) + " > " + harmoloom::shell_quote(out.native());
    const auto outcome =
        platform::run_apple_script("do shell script " + harmoloom::apple_script_string(command));
    ASSERT_TRUE(outcome.initialized);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(testing_support::read_file(out), harmoloom::to_utf8_lossy(s));
  }
}

class CopyCommand : public testing::Test {
 protected:
  // The tools' paths as the command spells them: the checkout may sit under any folder name.
  const std::string ditto = harmoloom::shell_word(platform::ditto_path());
  const std::string xattr = harmoloom::shell_word(platform::xattr_path());

  std::string part(const std::string& mkdir, const std::string& dest, const std::string& src,
                   const std::string& exe) {
    return (mkdir.empty() ? "" : "mkdir -p " + mkdir + " && ") + "rm -rf " + dest + " && " + ditto +
           " --rsrc --extattr " + src + " " + dest + " && { " + xattr +
           " -dr com.apple.quarantine " + dest + " 2>/dev/null; test -s " + exe + "; }";
  }
};

TEST_F(CopyCommand, OneAndTwoBundles) {
  const BundlePair vst3{"/tmp/stage/Harmoloom.vst3", "/Library/Audio/Plug-Ins/VST3/Harmoloom.vst3"};
  const BundlePair au{"/tmp/stage/Harmoloom.component",
                      "/Library/Audio/Plug-Ins/Components/Harmoloom.component"};
  const std::string one =
      "mkdir -p '/Library/Audio/Plug-Ins/VST3' && rm -rf "
      "'/Library/Audio/Plug-Ins/VST3/Harmoloom.vst3' && " +
      ditto +
      " --rsrc --extattr '/tmp/stage/Harmoloom.vst3' '/Library/Audio/Plug-Ins/VST3/Harmoloom.vst3' "
      "&& { " +
      xattr +
      " -dr com.apple.quarantine '/Library/Audio/Plug-Ins/VST3/Harmoloom.vst3' 2>/dev/null; "
      "test -s '/Library/Audio/Plug-Ins/VST3/Harmoloom.vst3/Contents/MacOS/Harmoloom'; }";
  const std::string second =
      "mkdir -p '/Library/Audio/Plug-Ins/Components' && rm -rf "
      "'/Library/Audio/Plug-Ins/Components/Harmoloom.component' && " +
      ditto +
      " --rsrc --extattr '/tmp/stage/Harmoloom.component' "
      "'/Library/Audio/Plug-Ins/Components/Harmoloom.component' && { " +
      xattr +
      " -dr com.apple.quarantine '/Library/Audio/Plug-Ins/Components/Harmoloom.component' "
      "2>/dev/null; "
      "test -s '/Library/Audio/Plug-Ins/Components/Harmoloom.component/Contents/MacOS/Harmoloom'; "
      "}";

  const std::vector<BundlePair> just_one{vst3};
  EXPECT_EQ(harmoloom::build_copy_command(just_one), one);
  const std::vector<BundlePair> both{vst3, au};
  EXPECT_EQ(harmoloom::build_copy_command(both), one + " && " + second);

  EXPECT_EQ(harmoloom::build_copy_script(one, "Harmoloom"),
            "do shell script \"" + one +
                "\" with administrator privileges with prompt \"Harmoloom needs permission to "
                "install audio plugins.\"");
  EXPECT_EQ(harmoloom::build_copy_script("a", "The \"Loom\""),
            R"(do shell script "a" with administrator privileges with prompt )"
            R"("The \"Loom\" needs permission to install audio plugins.")");
}

TEST_F(CopyCommand, DestinationsAndTheirParents) {
  struct Case {
    const char* name;
    std::string destination;
    std::string mkdir;  // quoted parent, empty for none
    std::string dest;   // quoted destination
    std::string exe;    // quoted executable
  };
  const Case cases[] = {
      {"root has no parent", "/", "", "'/'", "'/Contents/MacOS/Harmoloom'"},
      {"parent is the root", "/H.vst3", "'/'", "'/H.vst3'", "'/H.vst3/Contents/MacOS/Harmoloom'"},
      {"bare name has no parent", "H.vst3", "", "'H.vst3'", "'H.vst3/Contents/MacOS/Harmoloom'"},
      {"trailing slash", "/a/H.vst3/", "'/a'", "'/a/H.vst3/'",
       "'/a/H.vst3/Contents/MacOS/Harmoloom'"},
      {"folder named Plug's", "/x/Plug's/H.vst3", R"('/x/Plug'"'"'s')", R"('/x/Plug'"'"'s/H.vst3')",
       R"('/x/Plug'"'"'s/H.vst3/Contents/MacOS/Harmoloom')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BundlePair> pairs{{"/s/H.vst3", c.destination}};
    EXPECT_EQ(harmoloom::build_copy_command(pairs), part(c.mkdir, c.dest, "'/s/H.vst3'", c.exe));
  }
  // Inside the script the quotes of the shell word carry a backslash each.
  const std::vector<BundlePair> plugs{{"/s/H.vst3", "/x/Plug's/H.vst3"}};
  EXPECT_NE(harmoloom::build_copy_script(harmoloom::build_copy_command(plugs), "H")
                .find(R"(mkdir -p '/x/Plug'\"'\"'s' && )"),
            std::string::npos);
}

TEST(CopyWithAdministratorRights, NothingToCopyRunsNoScript) {
  auto loop = shell::EventLoop::create();
  loop->quit();  // any attempt to run a script would now fail
  EXPECT_TRUE(harmoloom::copy_with_administrator_rights(shell::AppHandle(loop), {}, "Harmoloom"));
}

void set_attr(const fs::path& p, std::string_view mac_name, std::string_view value) {
  const std::string name = platform::native_xattr_name(mac_name);
  ASSERT_EQ(lsetxattr(p.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << p;
}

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
  const auto exe = bundle / "Contents/MacOS/Harmoloom";
  testing_support::write_file(exe, executable);
  fs::permissions(exe, fs::perms(0755));
  testing_support::write_file(bundle / "Contents/Info.plist", "<plist/>");
  fs::permissions(bundle / "Contents/Info.plist", fs::perms(0640));
  fs::create_symlink("../Info.plist", bundle / "Contents/Resources/Info.link");
  set_attr(bundle / "Contents/Info.plist", "com.example.keep", "kept");
  if (quarantined) {
    set_attr(bundle, "com.apple.quarantine", "0081;00000000;Browser;");
    set_attr(exe, "com.apple.quarantine", "0081;00000000;Browser;");
  }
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
  const std::vector<BundlePair> pairs{
      {stage / "Harmoloom.vst3", plugins / "VST3/Harmoloom.vst3"},
      {stage / "Harmoloom.component", plugins / "Components/Harmoloom.component"}};
  // An earlier copy of the second bundle, with a file the new one does not have.
  fs::create_directories(pairs[1].destination);
  testing_support::write_file(pairs[1].destination / "stale", "old");

  auto loop = shell::EventLoop::create();
  shell::AppHandle app(loop);
  auto copied = harmoloom::copy_with_administrator_rights(app, pairs, "Harmoloom");
  ASSERT_TRUE(copied) << copied.error();
  for (const auto& [src, dest] : pairs) {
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
  }
  EXPECT_FALSE(fs::exists(pairs[1].destination / "stale"));
  // The staged bundles keep their marks; only the installed copies lose them.
  EXPECT_TRUE(get_attr(stage / "Harmoloom.vst3", "com.apple.quarantine"));

  // Second run: the first bundle's copy fails while an older second bundle stays in place.
  fs::remove_all(stage / "Harmoloom.vst3");
  testing_support::write_file(stage / "Harmoloom.component/Contents/MacOS/Harmoloom", "new au");
  auto second = harmoloom::copy_with_administrator_rights(app, pairs, "Harmoloom");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().rfind("AppleScript execution error: {", 0), 0u) << second.error();
  EXPECT_NE(second.error().find("Cannot get the real path for source"), std::string::npos)
      << second.error();
  // The shell stops at the failed bundle: the earlier copy of the second one is left untouched.
  EXPECT_EQ(testing_support::read_file(pairs[1].destination / "Contents/MacOS/Harmoloom"),
            "au code");

  // A copy that arrives without a usable executable fails too.
  stage_bundle(stage / "Harmoloom.vst3", "", false);
  auto empty = harmoloom::copy_with_administrator_rights(app, pairs, "Harmoloom");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().find("\"NSAppleScriptErrorNumber\": 1"), std::string::npos)
      << empty.error();
  EXPECT_EQ(testing_support::read_file(pairs[1].destination / "Contents/MacOS/Harmoloom"),
            "au code");
}

}  // namespace
