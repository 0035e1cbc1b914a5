// The root side on a Mac, run with the user's own rights into temporary folders (the scope for one
// user): from a payload the system's ditto made of staged bundles, the system's ditto unpacks each
// bundle with its metadata (resource fork, Finder info, attributes, modes, links), and the bundles
// are replaced all together or not at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/install_record.hpp"
#include "engine/root/root_run.hpp"
#include "mac_files.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using harmoloom::Result;
using testing_support::TempDir;

struct Pair {
  fs::path source;
  fs::path destination;
};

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
  fs::path record = dir / "Library/Application Support/Orvellia/Harmoloom/install-record.json";
  std::vector<Pair> pairs{
      {stage / "Harmoloom.vst3", plugins / "VST3/Harmoloom.vst3"},
      {stage / "Harmoloom.component", plugins / "Components/Harmoloom.component"}};

  // A run from a payload the system's ditto packs of the staged bundles, with a marker in place
  // of the Audio Unit registry's refresh.
  Result<> install(const std::string& id) {
    const fs::path zip = dir / ("payload-" + id + ".zip");
    const auto packed = testing_support::run_command(
        {"/usr/bin/ditto", "-c", "-k", "--sequesterRsrc", stage.string(), zip.string()});
    if (packed.status != 0) return harmoloom::Failure("ditto -c failed: " + packed.err);
    const auto bytes = testing_support::read_bytes(zip);
    harmoloom::root::RootPlan plan;
    plan.scope = harmoloom::root::Scope::this_user;
    plan.id = id;
    plan.record = record.string();
    plan.bundles = {
        {harmoloom::PluginFormat::Vst3, pairs[0].destination.parent_path().string()},
        {harmoloom::PluginFormat::AudioUnit, pairs[1].destination.parent_path().string()}};
    harmoloom::root::RootHooks hooks;
    hooks.refresh_audio_units = [this] { testing_support::write_file(refreshed, ""); };
    return harmoloom::root::run_plan(plan, hooks, bytes,
                                     testing_support::manifest_of_staged(stage));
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
  auto installed = install("first");
  ASSERT_TRUE(installed) << installed.error();
  for (const auto& [source, destination] : pairs) {
    SCOPED_TRACE(destination.string());
    EXPECT_EQ(mac_files::describe_tree(destination), mac_files::describe_tree(source));
    EXPECT_EQ(mac_files::quarantined_items(destination), std::vector<std::string>{});
    EXPECT_EQ(names_in(destination.parent_path()),
              std::vector<std::string>{destination.filename().string()});
  }
  // The staged bundle keeps its mark; the installed copy, unpacked from the payload, has none.
  EXPECT_EQ(mac_files::quarantined_items(pairs[0].source),
            (std::vector<std::string>{"/", "/Contents/MacOS/Harmoloom"}));
  auto read = harmoloom::read_install_record(record);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->bundles.size(), 2u);
  EXPECT_EQ(names_in(record.parent_path()),
            (std::vector<std::string>{".lock", "install-record.json"}));
  EXPECT_TRUE(fs::exists(refreshed)) << "an Audio Unit was replaced: the registry is refreshed";
}

TEST_F(InstallCommand, AFailingBundleLeavesEveryInstalledBundleAsItWas) {
  stage_bundles("1", false);
  ASSERT_TRUE(install("first"));
  const std::string vst3_before = mac_files::describe_tree(pairs[0].destination);
  const std::string au_before = mac_files::describe_tree(pairs[1].destination);
  fs::remove(refreshed);

  // The new payload lacks the Audio Unit: nothing may change, the VST3 unpacked before it
  // included.
  stage_bundles("2", true);
  fs::remove_all(pairs[1].source);
  auto failed = install("second");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, harmoloom::ErrorKind::damaged_payload) << failed.error();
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
  for (const auto& [source, destination] : pairs) {
    SCOPED_TRACE(destination.string());
    EXPECT_EQ(mac_files::describe_tree(destination), mac_files::describe_tree(source));
    EXPECT_EQ(names_in(destination.parent_path()),
              std::vector<std::string>{destination.filename().string()});
  }
}

}  // namespace
