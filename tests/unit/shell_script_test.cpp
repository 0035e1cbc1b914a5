// The step builder of the root command: the text it renders, and what a real shell does with it
// when each step in turn fails.
#include "engine/shell_script.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using harmoloom::ShellScript;

TEST(ShellScript, RendersEachPartInItsPlace) {
  struct Case {
    const char* name;
    std::function<void(ShellScript&)> build;
    std::string expected;
  };
  const Case cases[] = {
      {"one plain phase", [](ShellScript& s) { s.phase().step("a").step("b"); }, "a && b"},
      {"plain phase, then what follows success",
       [](ShellScript& s) {
         s.phase().step("a");
         s.finally("f");
       },
       "a && { f; exit 0; }"},
      {"tidying, a requirement, a phase with undos and a closing",
       [](ShellScript& s) {
         s.tidy("t1").tidy("t2").require("r");
         s.phase().step("a", "undo a").step("b").step("c", "undo c").closing("close");
         s.finally("f1").finally("f2");
       },
       "{ t1; t2; } 2>/dev/null; r && if a && b && c; then f1; f2; exit 0; else s=$?; undo c; "
       "undo a; close; exit $s; fi"},
      {"two phases, the second nested in the first's success",
       [](ShellScript& s) {
         s.phase().step("a").closing("drop a");
         s.phase().step("b", "undo b");
       },
       "if a; then if b; then :; else s=$?; undo b; exit $s; fi; else s=$?; drop a; exit $s; fi"},
      {"tracked steps number their state in order",
       [](ShellScript& s) {
         s.prologue("umask 022");
         s.phase().tracked_step("a", "undo a").step("b");
         s.phase().tracked_step("c", "undo c");
       },
       "umask 022; unset done_1 done_2; if a && done_1=1 && b; then if c && done_2=1; then :; else "
       "s=$?; if [ -n "
       "\"$done_2\" ]; then undo c; fi; exit $s; fi; else s=$?; if [ -n \"$done_1\" ]; then undo "
       "a; fi; exit $s; fi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellScript script;
    c.build(script);
    EXPECT_EQ(script.text(), c.expected);
  }
}

// A script of three tracked steps and one untracked step in two phases, each step logging its
// name; step `failing` (1-based, 0 for none) exits 7 instead.
std::string logging_script(int failing) {
  auto run = [&](int n) {
    const std::string name = "s" + std::to_string(n);
    return n == failing ? "{ echo " + name + "! >>log; (exit 7); }" : "echo " + name + " >>log";
  };
  ShellScript script;
  script.tidy("echo tidy >>log").tidy("ls /no/such/folder").tidy("echo tidied >>log");
  script.require("echo required >>log");
  script.phase()
      .tracked_step(run(1), "echo undo1 >>log")
      .step(run(2), "echo undo2 >>log")
      .closing("echo closed1 >>log");
  script.phase()
      .tracked_step(run(3), "echo undo3 >>log")
      .tracked_step(run(4), "echo undo4 >>log")
      .closing("echo closed2 >>log");
  script.finally("echo finally >>log");
  return script.text();
}

TEST(ShellScript, AFailingStepUndoesWhatItsPhaseDidAndNothingElse) {
  struct Case {
    int failing;
    int status;
    std::string log;
  };
  const std::string start = "tidy\ntidied\nrequired\n";
  const Case cases[] = {
      {0, 0, start + "s1\ns2\ns3\ns4\nfinally\n"},
      // Step 1 failed: its own undo does not run, the untracked one after it does.
      {1, 7, start + "s1!\nundo2\nclosed1\n"},
      {2, 7, start + "s1\ns2!\nundo2\nundo1\nclosed1\n"},
      // The first phase is not undone by a failure in the second.
      {3, 7, start + "s1\ns2\ns3!\nclosed2\n"},
      {4, 7, start + "s1\ns2\ns3\ns4!\nundo3\nclosed2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("failing step " + std::to_string(c.failing));
    testing_support::TempDir dir;
    const std::string script = "cd '" + dir.path().string() + "' && " + logging_script(c.failing);
    // A variable of a tracked step's name in the environment changes nothing.
    auto r = testing_support::run_command({"/usr/bin/env", "done_3=1", "/bin/sh", "-c", script});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(testing_support::read_file(dir / "log"), c.log);
    EXPECT_EQ(r.err, "") << "the tidying's own errors are kept from the output";
  }
}

TEST(ShellScript, AFailedRequirementStopsBeforeAnyPhase) {
  testing_support::TempDir dir;
  ShellScript script;
  script.require("cd '" + dir.path().string() + "'").require("(exit 3)");
  script.phase().step("echo ran >>log", "echo undone >>log");
  auto r = testing_support::run_command({"/bin/sh", "-c", script.text()});
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(std::filesystem::exists(dir / "log"));
}

}  // namespace
