// The install command on a Mac, run without elevation into temporary folders: through the real
// AppleScript compiler and /bin/sh, the system's ditto and xattr copy each bundle with its
// metadata (resource fork, Finder info, attributes, modes, links) and take the download mark off,
// and the bundles are replaced all together or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "elevation/apple_script.hpp"
#include "elevation/runners.hpp"
#include "engine/privileged_copy.hpp"
#include "mac_files.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using harmoloom::BundlePair;
using harmoloom::InstallPlan;
using harmoloom::Result;
using testing_support::TempDir;

// What the password prompt would run, run as the user: the same `do shell script` statement
// without "with administrator privileges".
Result<> run_without_elevation(const std::string& command) {
  return harmoloom::execute_apple_script("do shell script " +
                                         harmoloom::apple_script_string(command));
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class InstallCommand : public testing::Test {
 protected:
  TempDir dir;
  fs::path stage = dir / "stage";
  // The blank and the quote go through both quotings.
  fs::path plugins = dir / "Plug-Ins of Mo's";
  fs::path refreshed = dir / "refreshed";
  std::vector<BundlePair> pairs{
      {stage / "Harmoloom.vst3", plugins / "VST3/Harmoloom.vst3"},
      {stage / "Harmoloom.component", plugins / "Components/Harmoloom.component"}};

  // The command with a marker in place of the Audio Unit registry's refresh.
  Result<> install(const std::string& id, std::optional<harmoloom::RecordPlacement> record = {}) {
    const InstallPlan plan =
        testing_support::expecting_what_is_staged({pairs, id, std::move(record)});
    return run_without_elevation(harmoloom::build_install_command(
        plan, "touch " + harmoloom::shell_quote(refreshed.native())));
  }

  void stage_bundles(std::string_view version, bool empty_au) {
    fs::remove_all(stage);
    mac_files::make_bundle(pairs[0].source, std::string("vst3 code ") + std::string(version), true);
    mac_files::make_bundle(pairs[1].source, empty_au ? "" : "au code " + std::string(version),
                           false);
  }
};

TEST_F(InstallCommand, CopiesEachBundleWithItsMetadataAndTakesTheMarkOff) {
  stage_bundles("1", false);
  // An earlier copy of the Audio Unit, with a file the new one does not have.
  fs::create_directories(pairs[1].destination);
  testing_support::write_file(pairs[1].destination / "stale", "old");
  const fs::path record_staged = dir / "record.json";
  testing_support::write_file(record_staged, "{\"product\":\"Harmoloom\"}");
  const fs::path record =
      dir / "Library/Application Support/Orvellia/Harmoloom/install-record.json";

  auto installed = install("first", harmoloom::RecordPlacement{record_staged, record});
  ASSERT_TRUE(installed) << installed.error();
  for (const auto& [source, destination, listing, folders, companions] : pairs) {
    SCOPED_TRACE(destination.string());
    EXPECT_EQ(mac_files::describe_tree(destination), mac_files::describe_tree(source));
    EXPECT_EQ(mac_files::quarantined_items(destination), std::vector<std::string>{});
    EXPECT_EQ(names_in(destination.parent_path()),
              std::vector<std::string>{destination.filename().string()});
  }
  // The staged bundle keeps its mark; only the installed copy loses it.
  EXPECT_EQ(mac_files::quarantined_items(pairs[0].source),
            (std::vector<std::string>{"/", "/Contents/MacOS/Harmoloom"}));
  EXPECT_EQ(testing_support::read_file(record), "{\"product\":\"Harmoloom\"}");
  EXPECT_EQ(names_in(record.parent_path()), std::vector<std::string>{"install-record.json"});
  EXPECT_TRUE(fs::exists(refreshed)) << "an Audio Unit was replaced: the registry is refreshed";
}

TEST_F(InstallCommand, AFailingBundleLeavesEveryInstalledBundleAsItWas) {
  stage_bundles("1", false);
  ASSERT_TRUE(install("first"));
  const std::string vst3_before = mac_files::describe_tree(pairs[0].destination);
  const std::string au_before = mac_files::describe_tree(pairs[1].destination);
  fs::remove(refreshed);

  // The new Audio Unit arrives without a usable executable: nothing may change, the VST3 copied
  // before it included.
  stage_bundles("2", true);
  auto failed = install("second");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("AppleScript execution error: {")) << failed.error();
  EXPECT_NE(failed.error().find("\"NSAppleScriptErrorNumber\": 1"), std::string::npos)
      << failed.error();
  EXPECT_EQ(mac_files::describe_tree(pairs[0].destination), vst3_before);
  EXPECT_EQ(mac_files::describe_tree(pairs[1].destination), au_before);
  for (const auto& pair : pairs) {
    EXPECT_EQ(names_in(pair.destination.parent_path()),
              std::vector<std::string>{pair.destination.filename().string()});
  }
  EXPECT_FALSE(fs::exists(refreshed));

  // What an interrupted run left beside a destination goes at the start of the next one, which
  // then replaces both bundles.
  fs::create_directories(plugins / "VST3/.Harmoloom.vst3.incoming-interrupted/Contents");
  stage_bundles("3", false);
  auto third = install("third");
  ASSERT_TRUE(third) << third.error();
  for (const auto& [source, destination, listing, folders, companions] : pairs) {
    SCOPED_TRACE(destination.string());
    EXPECT_EQ(mac_files::describe_tree(destination), mac_files::describe_tree(source));
    EXPECT_EQ(names_in(destination.parent_path()),
              std::vector<std::string>{destination.filename().string()});
  }
}

}  // namespace
