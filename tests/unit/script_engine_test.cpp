// The Linux statement runner: what it reads, what it runs, and how it reports each failure.
#include "platform/script_engine.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <variant>

#include "emulation/applescript_reader.hpp"
#include "emulation/shell_statement.hpp"
#include "test_paths.hpp"
#include "test_support.hpp"

namespace {

using platform::ScriptErrorInfo;
using platform::ScriptOutcome;
using platform::ScriptRange;
using testing_support::TempDir;

const platform::ScriptValue* find(const ScriptErrorInfo& info, std::string_view key) {
  for (const auto& [k, v] : info) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string message_of(const ScriptErrorInfo& info) {
  auto* v = find(info, "NSAppleScriptErrorMessage");
  return v ? std::get<std::string>(*v) : "<none>";
}

long long number_of(const ScriptErrorInfo& info) {
  auto* v = find(info, "NSAppleScriptErrorNumber");
  return v ? std::get<long long>(*v) : 0;
}

TEST(StatementReader, AcceptsTheStatementWithItsClauses) {
  struct Case {
    const char* name;
    std::string source;
    std::string command;
    bool administrator;
    std::optional<std::string> prompt;
  };
  const Case cases[] = {
      {"plain", R"(do shell script "true")", "true", false, std::nullopt},
      {"both clauses", R"(do shell script "a" with administrator privileges with prompt "P")", "a",
       true, "P"},
      {"clauses swapped", R"(do shell script "a" with prompt "P" with administrator privileges)",
       "a", true, "P"},
      {"prompt only", R"(do shell script "a" with prompt "")", "a", false, ""},
      {"blanks, tabs and a trailing line end", " \tdo  shell\tscript  \"a\"  \r\n", "a", false,
       std::nullopt},
      {"keywords in any case", R"(DO Shell SCRIPT "a" WITH Administrator PRIVILEGES)", "a", true,
       std::nullopt},
      {"every escape", R"(do shell script "q\" b\\ n\n r\r t\t")", "q\" b\\ n\n r\r t\t", false,
       std::nullopt},
      {"raw line break and non-ASCII inside", "do shell script \"a\nb \xC3\xA9 \xF0\x9F\x8E\xB9\"",
       "a\nb \xC3\xA9 \xF0\x9F\x8E\xB9", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = emulation::parse_shell_statement(c.source);
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(st->command, c.command);
    EXPECT_EQ(st->administrator, c.administrator);
    EXPECT_EQ(st->prompt, c.prompt);
  }
}

TEST(StatementReader, ReportsCompileErrorsWithTheirRange) {
  struct Case {
    const char* name;
    std::string source;
    std::string message;
    ScriptRange range;
  };
  const Case cases[] = {
      {"unknown escape",
       R"(do shell script "a\qb")",
       "Expected “\"”, “\\”, “n”, “r” or “t” after “\\” but found “q”.",
       {18, 2}},
      {"unknown escape after a character outside the BMP",
       "do shell script \"\xF0\x9F\x8E\xB9\\x\"",
       "Expected “\"”, “\\”, “n”, “r” or “t” after “\\” but found “x”.",
       {19, 2}},
      {"unterminated string",
       R"(do shell script "abc)",
       "Expected “\"” but found end of script.",
       {16, 4}},
      {"backslash at the very end",
       "do shell script \"a\\",
       "Expected “\"” but found end of script.",
       {16, 3}},
      {"trailing identifier",
       R"(do shell script "a" foo)",
       "Expected end of line, etc. but found identifier.",
       {20, 3}},
      {"unknown first word",
       R"(display dialog "a")",
       "Expected “do shell script” but found identifier.",
       {0, 7}},
      {"empty source", "", "Expected “do shell script” but found end of script.", {0, 0}},
      {"command is not a string",
       "do shell script 42",
       "Expected string but found number.",
       {16, 2}},
      {"unknown clause",
       R"(do shell script "a" with password "x")",
       "Expected “administrator privileges” or “prompt” but found identifier.",
       {25, 8}},
      {"clause twice",
       R"(do shell script "a" with prompt "x" with prompt "y")",
       "The “with prompt” parameter is specified more than once.",
       {36, 11}},
      {"second statement",
       "do shell script \"a\"\ndo shell script \"b\"",
       "Expected end of script but found “do”.",
       {20, 2}},
      {"line break inside the statement",
       "do shell script\n\"a\"",
       "Expected string but found end of line.",
       {15, 1}},
      {"NUL inside a string",
       std::string("do shell script \"a\0b\"", 21),
       "Expected “\"” but found unknown token.",
       {18, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = emulation::parse_shell_statement(c.source);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, c.message);
    EXPECT_EQ(st.error().range.location, c.range.location);
    EXPECT_EQ(st.error().range.length, c.range.length);
  }
}

TEST(ScriptEngine, CompileErrorCarriesNumberMessagesAndRange) {
  const ScriptOutcome out = platform::run_apple_script(R"(do shell script "a\q")");
  ASSERT_TRUE(out.initialized);
  ASSERT_TRUE(out.error);
  ASSERT_EQ(out.error->size(), 4u);
  EXPECT_EQ((*out.error)[0].first, "NSAppleScriptErrorMessage");
  EXPECT_EQ((*out.error)[1].first, "NSAppleScriptErrorBriefMessage");
  EXPECT_EQ(number_of(*out.error), -2741);
  auto* range = find(*out.error, "NSAppleScriptErrorRange");
  ASSERT_TRUE(range);
  EXPECT_EQ(std::get<ScriptRange>(*range).location, 18);
  EXPECT_EQ(std::get<ScriptRange>(*range).length, 2);
}

TEST(ScriptEngine, SourceThatIsNotTextMakesNoScript) {
  const ScriptOutcome out = platform::run_apple_script("do shell script \"\xFF\"");
  EXPECT_FALSE(out.initialized);
  EXPECT_FALSE(out.error);
}

TEST(ScriptEngine, RunsTheCommandThroughBinSh) {
  TempDir dir;
  const auto marker = dir / "ran";
  // $0 of `sh -c` is the shell itself; standard input is empty; a large output is drained.
  const std::string command =
      "test $0 = /bin/sh && test $(cat | wc -c) -eq 0 && head -c 300000 "
      "/dev/zero && printf ok > '" +
      marker.string() + "'";
  const ScriptOutcome out = platform::run_apple_script("do shell script \"" + command + "\"");
  ASSERT_TRUE(out.initialized);
  EXPECT_FALSE(out.error) << message_of(*out.error);
  EXPECT_EQ(testing_support::read_file(marker), "ok");
}

TEST(ScriptEngine, NonZeroExitReportsStandardErrorAndStatus) {
  struct Case {
    const char* name;
    std::string command;
    std::string message;
    long long number;
  };
  const Case cases[] = {
      {"message with its line end trimmed", R"(echo nope >&2; exit 3)", "nope", 3},
      {"only one line end trimmed", R"(printf 'a\\nb\\n\\n' >&2; exit 1)", "a\nb\n", 1},
      {"no standard error", "echo out; exit 7", "The command exited with a non-zero status.", 7},
      {"standard error that is not UTF-8", R"(printf 'x\\377y' >&2; exit 2)", "x\xEF\xBF\xBDy", 2},
      {"killed by a signal", "kill -TERM $$", "The command exited with a non-zero status.", 143},
      {"administrator privileges as root run directly", "echo denied >&2; exit 4", "denied", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = "do shell script \"" + c.command + "\"";
    if (std::string_view(c.name).starts_with("administrator")) {
      source += " with administrator privileges with prompt \"x\"";
    }
    const ScriptOutcome out = platform::run_apple_script(source);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(message_of(*out.error), c.message);
    EXPECT_EQ(number_of(*out.error), c.number);
    EXPECT_EQ(find(*out.error, "NSAppleScriptErrorRange"), nullptr);
  }
}

// Runs `statement` as the unprivileged user "nobody" in a child process, through sudo with the
// given askpass helper, and returns "<number>\n<message>" (or "ok").
std::string run_as_nobody(const emulation::ShellStatement& statement, const std::string& askpass) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string report = "setup failed";
    if (chdir("/") == 0 && setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
      // No dialog may pop up on a developer's screen: the real helper must find no display.
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      const ScriptOutcome out =
          emulation::run_shell_statement(statement, {"/usr/bin/sudo", askpass});
      report =
          out.error ? std::to_string(number_of(*out.error)) + "\n" + message_of(*out.error) : "ok";
    }
    (void)!write(fds[1], report.data(), report.size());
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, n);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return report;
}

TEST(ScriptEngine, UnprivilegedCallerGoesThroughSudoAndItsAskpassHelper) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // Everything nobody runs lies where nobody can reach it, the real helper included: the build
  // tree may sit in a folder only its owner may enter.
  TempDir dir{testing_support::Reach::anyone};
  const auto askpass = dir / "askpass";
  std::filesystem::copy_file(HARMOLOOM_TOOLS_DIR "/askpass", askpass);
  const auto seen = dir / "seen";
  testing_support::write_file(seen, "");
  std::filesystem::permissions(seen, std::filesystem::perms(0666));
  const auto cancel = dir / "cancel";
  testing_support::write_file(
      cancel, "#!/bin/sh\nprintf '[%s] %s' \"$1\" \"$HARMOLOOM_ASKPASS_PROMPT\" > '" +
                  seen.string() + "'\nexit 1\n");
  const auto wrong = dir / "wrong";
  testing_support::write_file(wrong, "#!/bin/sh\necho not-the-password\n");
  for (const auto& p : {cancel, wrong}) {
    std::filesystem::permissions(p, std::filesystem::perms(0755));
  }
  const auto marker = dir / "ran";
  emulation::ShellStatement st{"touch '" + marker.string() + "'", true,
                               "Harmoloom needs 100% \"trust\" $(id)."};

  EXPECT_EQ(run_as_nobody(st, cancel.string()), "-128\nUser canceled.");
  // The prompt reaches the helper untouched and only through its environment.
  EXPECT_EQ(testing_support::read_file(seen), "[] Harmoloom needs 100% \"trust\" $(id).");

  EXPECT_EQ(run_as_nobody(st, wrong.string()),
            "-60005\nThe administrator user name or password was incorrect.");

  EXPECT_EQ(run_as_nobody(st, askpass.string()),
            "-60007\nThe administrator password dialog could not be shown: no display is "
            "available.");
  EXPECT_FALSE(std::filesystem::exists(marker));

  // Without administrator privileges nobody is asked and the command runs as the caller.
  emulation::ShellStatement plain{"test \"$(id -u)\" = 65534", false, std::nullopt};
  EXPECT_EQ(run_as_nobody(plain, cancel.string()), "ok");
}

}  // namespace
