// The one helper that starts a child and collects its standard error, run on real programs.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/unique_fd.hpp"
#include "test_support.hpp"

namespace {

using platform::ChildCommand;
using testing_support::TempDir;

ChildCommand shell(std::string script) {
  return ChildCommand{{"/bin/sh", "-c", std::move(script)}, {}, false, false};
}

TEST(ChildProcess, ReportsStatusAndStandardErrorOnly) {
  struct Case {
    const char* name;
    std::string script;
    int status;
    std::string standard_error;
  };
  const Case cases[] = {
      {"success", "echo dropped", 0, ""},
      {"own status and both streams", "echo dropped; printf 'one\\ntwo' >&2; exit 3", 3,
       "one\ntwo"},
      {"killed by a signal", "printf x >&2; kill -KILL $$", 128 + 9, "x"},
      {"no input", "read line; echo \"[$?]\" >&2", 0, "[1]\n"},
      {"large error output", "head -c 300000 /dev/zero | tr '\\0' e >&2", 0,
       std::string(300000, 'e')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ran = platform::run_child(shell(c.script));
    ASSERT_TRUE(ran) << ran.error().code;
    EXPECT_EQ(ran->status, c.status);
    EXPECT_EQ(ran->standard_error, c.standard_error);
  }
}

TEST(ChildProcess, AMissingProgramFailsWithItsErrorNumber) {
  auto ran = platform::run_child(ChildCommand{{"/nonexistent/tool", "-x"}, {}, false, false});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, ENOENT);
  EXPECT_EQ(platform::os_error_text(ran.error()), "No such file or directory (os error 2)");
}

TEST(ChildProcess, TakesTheGivenEnvironmentAsTheWholeEnvironment) {
  ChildCommand command = shell("printf '%s|%s' \"$ONLY\" \"${HOME-unset}\" >&2");
  command.environment = std::vector<std::string>{"ONLY=a b"};
  auto ran = platform::run_child(command);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->standard_error, "a b|unset");
}

TEST(ChildProcess, WaitsForWhatHoldsTheOutputOnlyWhenAsked) {
  TempDir dir;
  const auto marker = dir / "marker";
  // The background part keeps standard output, not standard error, and leaves a mark when done.
  const std::string script = "(sleep 1; touch '" + marker.string() + "') 2>/dev/null &";

  auto ran = platform::run_child(shell(script));
  ASSERT_TRUE(ran);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "returned only after the background part";

  ChildCommand waiting = shell(script);
  waiting.wait_for_output = true;
  std::filesystem::remove(marker);
  ran = platform::run_child(waiting);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(std::filesystem::exists(marker)) << "returned before the output was let go";
}

TEST(ChildProcess, ClosesOtherDescriptorsOnlyWhenAsked) {
  // Not close-on-exec: a plain spawn hands it on.
  platform::UniqueFd open_file(open("/dev/null", O_RDONLY));
  ASSERT_GE(open_file.get(), 0);
  const std::string script = "test -e /proc/self/fd/" + std::to_string(open_file.get());

  auto ran = platform::run_child(shell(script));
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->status, 0);

  ChildCommand closing = shell(script);
  closing.close_other_descriptors = true;
  ran = platform::run_child(closing);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->status, 1);
}

}  // namespace
