// The install log over real folders: its place, its lines, its rotation, and what it refuses to
// write through.
#include "engine/install_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "engine/formats.hpp"
#include "engine/product.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Only VST3 gets a destination, so the other formats stay unchosen, which the options line of the
// request test relies on.
harmoloom::InstallOptions vst3_only() {
  harmoloom::InstallOptions options{"/Users/Shared/Orvellia/Harmoloom"};
  options.destination(harmoloom::PluginFormat::Vst3) = "/Library/Audio/Plug-Ins/VST3";
  return options;
}

}  // namespace

TEST(InstallLog, LivesInTheUsersOrTheSystemsLogsFolder) {
  using harmoloom::install_log_path;
  // Without the system-wide flag the home folder is the base of the path; with it, below, the same
  // home is passed and has no effect.
  EXPECT_EQ(install_log_path("Orvellia", "Harmoloom", false, "/Users/ada"),
            fs::path("/Users/ada/Library/Logs/Orvellia/Harmoloom Installer.log"));
  EXPECT_EQ(install_log_path("Orvellia", "Harmoloom", true, "/Users/ada"),
            fs::path("/Library/Logs/Orvellia/Harmoloom Installer.log"));
  // A home that is not absolute gives an empty path rather than one resolved against the working
  // folder. An empty home counts as not absolute.
  EXPECT_EQ(install_log_path("Orvellia", "Harmoloom", false, "relative/home"), fs::path());
  EXPECT_EQ(install_log_path("Orvellia", "Harmoloom", false, ""), fs::path());
}

TEST(InstallLog, AppendsStampedLinesAndRotatesPastItsSize) {
  TempDir dir;
  const fs::path log = dir / "Logs/Orvellia/Harmoloom Installer.log";
  // No logs folder, no log: the installer makes the maker's folder only.
  EXPECT_FALSE(harmoloom::InstallLog::open(log).is_open());
  // A failed open must leave nothing behind: creating the missing parents here would hide that the
  // logs folder was absent.
  EXPECT_FALSE(fs::exists(dir / "Logs"));
  fs::create_directory(dir / "Logs");
  {
    // The block ends this log's life before the file is opened again, so the third line shows that
    // a later open appends instead of truncating.
    auto opened = harmoloom::InstallLog::open(log);
    ASSERT_TRUE(opened.is_open());
    opened.line("install started");
    // The message holds a line break. Its second part must come out indented by four spaces and
    // without a stamp, so it reads as a continuation and not as an entry of its own.
    opened.line("root command: failed (copyFailed): first\nsecond");
  }
  harmoloom::InstallLog::open(log).line("uninstall: done");
  const std::string text = read_file(log);
  // A UTC time to the second, then this process's id in brackets. The id is put in at run time, so
  // a line stamped with another number fails the match.
  const std::string stamp =
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[)" + std::to_string(::getpid()) + R"(\] )";
  // regex_match has to cover the whole text, so an extra line, a missing one or a changed order
  // fails as well.
  EXPECT_TRUE(std::regex_match(text, std::regex(stamp + "install started\n" + stamp +
                                                "root command: failed \\(copyFailed\\): first\n"
                                                "    second\n" +
                                                stamp + "uninstall: done\n")))
      << text;

  // Grown past its size, it becomes the ".1" (the one before goes) and a new log begins.
  write_file(dir / "Logs/Orvellia/Harmoloom Installer.log.1", "older");
  // Filled to exactly the limit, so a log that has just reached the size must already rotate.
  write_file(log, std::string(harmoloom::kInstallLogRotateBytes, 'x'));
  harmoloom::InstallLog::open(log).line("next");
  // The size shows that the old ".1" was replaced: had "older" been kept and added to, the file
  // would be five bytes longer.
  EXPECT_EQ(fs::file_size(dir / "Logs/Orvellia/Harmoloom Installer.log.1"),
            harmoloom::kInstallLogRotateBytes);
  EXPECT_TRUE(read_file(log).ends_with("] next\n"));
  // A stamp takes 24 characters plus the digits of the process id, and "next" with its line break
  // five more. Staying under 100 bytes shows that none of the old filling was carried over.
  EXPECT_LT(fs::file_size(log), 100u);
}

TEST(InstallLog, WritesNothingThroughALinkAHardLinkOrAnOpenFolder) {
  // Each plant changes the empty log folder so that a write to the log's path could land somewhere
  // it must not. The lambdas capture nothing, which lets them convert to a plain function pointer.
  struct Case {
    const char* name;
    void (*plant)(const fs::path& folder, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"the log a link to a file elsewhere",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere, folder / "Harmoloom Installer.log");
       }},
      {"the log a second name of a file elsewhere",
       [](const fs::path& folder, const fs::path& elsewhere) {
         // A hard link looks like an ordinary file, so a check for symbolic links alone would let
         // the line reach the file elsewhere.
         fs::create_hard_link(elsewhere, folder / "Harmoloom Installer.log");
       }},
      {"the folder writable by anyone",
       [](const fs::path& folder, const fs::path&) { ::chmod(folder.c_str(), 0777); }},
      {"the folder a link",
       [](const fs::path& folder, const fs::path& elsewhere) {
         // fs::remove takes a folder only when it is empty, so this works because nothing has been
         // written there yet.
         fs::remove(folder);
         fs::create_directory_symlink(elsewhere.parent_path(), folder);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "Logs/Orvellia";
    fs::create_directories(folder);
    // It bears the log's own name, so that when the folder becomes a link to this file's parent,
    // the log's path leads straight to it.
    const fs::path elsewhere = dir / "elsewhere/Harmoloom Installer.log";
    fs::create_directories(elsewhere.parent_path());
    write_file(elsewhere, "untouched");
    c.plant(folder, elsewhere);
    auto log = harmoloom::InstallLog::open(folder / "Harmoloom Installer.log");
    EXPECT_FALSE(log.is_open());
    // Writing to a log that did not open must be harmless, since callers may log without asking
    // is_open first.
    log.line("install started");
    EXPECT_EQ(read_file(elsewhere), "untouched");
  }
}

TEST(InstallLog, RecordsARequestItsStepsAndTheRootCommandsErrorOutput) {
  TempDir dir;
  const fs::path log = dir / "Logs/Orvellia/Harmoloom Installer.log";
  fs::create_directory(dir / "Logs");
  // Takes the place of the real elevation: no command runs, and each call returns the same
  // copy_failed error, whose kind the log writes as "copyFailed".
  const harmoloom::Elevate fails = [](const harmoloom::RootCall&, harmoloom::ElevationPurpose) {
    return harmoloom::Result<>(harmoloom::Failure(
        harmoloom::Error(platform::ErrorKind::copy_failed, "ditto: x: No space left on device")));
  };
  // run_logged hands the body an elevate of its own that wraps the one given. The two "root
  // command" lines checked below come from that wrapper, as neither the body nor fails writes
  // them.
  auto result = harmoloom::run_logged(
      "install", "the window", vst3_only(), fails,
      [](const harmoloom::Elevate& elevate) {
        // log_step is given no log: it finds the one of the request now running, which is why the
        // same call after run_logged has nowhere to write.
        harmoloom::log_step("staging folder: /private/tmp/orvellia-installer-1");
        return elevate(harmoloom::RootCall{}, harmoloom::ElevationPurpose::install);
      },
      log);
  ASSERT_FALSE(result);
  // Outside a request, steps go nowhere.
  harmoloom::log_step("not part of it");
  const std::string text = read_file(log);
  std::vector<std::string> lines;
  // Cuts the text at each line break and drops the stamp by starting after the first "] ". For
  // "[12] next", with "] " at p and the break at p + 6, it takes 4 characters from p + 2. This
  // needs a stamp on each line, so the error text used here has no line break.
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(text.find("] ", at) + 2, end - text.find("] ", at) - 2));
  // Seven also proves that the step logged after the request was not recorded.
  ASSERT_EQ(lines.size(), 7u) << text;
  EXPECT_TRUE(lines[0].starts_with("install started from the window by installer ")) << lines[0];
  // Every format the payload offers, chosen or not.
  std::string options = "options: library folder /Users/Shared/Orvellia/Harmoloom";
  for (const auto& format : harmoloom::payload_formats()) {
    options +=
        "; " + std::string(format.label) +
        (format.format == harmoloom::PluginFormat::Vst3 ? " into /Library/Audio/Plug-Ins/VST3"
                                                        : " not chosen");
  }
  EXPECT_EQ(lines[1], options);
  EXPECT_TRUE(lines[2].starts_with("before: ")) << lines[2];
  EXPECT_EQ(lines[3], "staging folder: /private/tmp/orvellia-installer-1");
  EXPECT_EQ(lines[4], "root command: asking for administrator rights");
  EXPECT_EQ(lines[5], "root command: failed (copyFailed): ditto: x: No space left on device");
  // The error the body returned is logged once more under the request's name, after the root
  // command's own failure line.
  EXPECT_EQ(lines[6], "install: failed (copyFailed): ditto: x: No space left on device");
}
