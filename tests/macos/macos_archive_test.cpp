// A vendor's archive as a Mac makes it, made at test time with `ditto -c -k --sequesterRsrc
// --keepParent` from a bundle with a resource fork, Finder info and attributes: the build's
// payload checker accepts it, the existing-plug-in check reads it, the system's ditto unpacks it
// with its metadata, and the root side puts it in place.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "elevation/apple_script.hpp"
#include "elevation/runners.hpp"
#include "emulation/zip_directory.hpp"
#include "engine/payload.hpp"
#include "engine/plugin_check.hpp"
#include "engine/privileged_copy.hpp"
#include "engine/root/root_run.hpp"
#include "mac_files.hpp"
#include "test_paths.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using harmoloom::InstallOptions;
using harmoloom::PluginFormat;
using testing_support::TempDir;

const std::string kPack = std::string(HARMOLOOM_BINARY_DIR) + "/payload/harmoloom-pack";

std::vector<std::string> entry_names(const std::vector<std::uint8_t>& zip) {
  std::vector<std::string> names;
  archive* a = archive_read_new();
  archive_read_support_format_zip_seekable(a);
  EXPECT_EQ(archive_read_open_memory(a, zip.data(), zip.size()), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK)
    names.push_back(archive_entry_pathname(entry));
  archive_read_free(a);
  return names;
}

TEST(ArchiveMadeOnThisMac, IsCheckedUnpackedWithItsMetadataAndInstalled) {
  TempDir dir;
  const fs::path bundle = dir / "build/Harmoloom.vst3";
  mac_files::make_bundle(bundle, "vst3 code", true);
  const fs::path zip_path = dir / "Harmoloom.zip";
  auto made = testing_support::run_command({"/usr/bin/ditto", "-c", "-k", "--sequesterRsrc",
                                            "--keepParent", bundle.string(), zip_path.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  const auto zip = testing_support::read_bytes(zip_path);

  // The metadata travels in __MACOSX/ companions, nowhere else.
  const auto names = entry_names(zip);
  EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                          [](const std::string& n) { return n.starts_with("__MACOSX/"); }));
  for (const auto& name : names) {
    if (!name.starts_with("__MACOSX/")) EXPECT_EQ(name.find("/._"), std::string::npos) << name;
    if (!name.starts_with("__MACOSX/")) EXPECT_FALSE(name.starts_with("._")) << name;
  }

  // The build's payload check takes it as a vendor's payload.
  auto checked = testing_support::run_command({kPack, "check", zip_path.string()});
  EXPECT_EQ(checked.status, 0) << checked.err;

  // The existing-plug-in check reads VST3 names only: the bundle, and the companions' folder.
  auto bundles = harmoloom::read_payload_bundles(zip);
  ASSERT_TRUE(bundles) << bundles.error();
  bool bundle_named = false;
  for (const auto& b : *bundles) {
    EXPECT_EQ(b.format, PluginFormat::Vst3) << b.top;
    EXPECT_TRUE(b.top == "Harmoloom.vst3" || b.top == "__MACOSX") << b.top;
    bundle_named = bundle_named || b.top == "Harmoloom.vst3";
  }
  EXPECT_TRUE(bundle_named);
  const fs::path vst3 = dir / "Plug-Ins/VST3";
  const InstallOptions options{(dir / "Library").string(), vst3.string()};
  EXPECT_EQ(harmoloom::check_existing_plugins(options, zip), false);

  // The system's ditto applies the companions: the unpacked bundle is the built one, mark
  // included.
  const fs::path staging = dir / "staging";
  fs::create_directories(staging);
  auto unpacked = testing_support::run_command(
      {"/usr/bin/ditto", "-x", "-k", zip_path.string(), staging.string()});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  EXPECT_FALSE(fs::exists(staging / "__MACOSX"));
  EXPECT_EQ(mac_files::describe_tree(staging / "Harmoloom.vst3"), mac_files::describe_tree(bundle));
  EXPECT_EQ(mac_files::quarantined_items(staging / "Harmoloom.vst3"),
            mac_files::quarantined_items(bundle));

  // Installed by the root side, here with the user's own rights (the scope for one user), from
  // the archive itself.
  harmoloom::root::RootPlan plan;
  plan.scope = harmoloom::root::Scope::this_user;
  plan.id = "archive";
  plan.record = (dir / "record/install-record.json").string();
  plan.bundles = {{PluginFormat::Vst3, vst3.string()}};
  auto installed =
      harmoloom::root::run_plan(plan, {}, zip, testing_support::manifest_of_staged(staging));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(mac_files::describe_tree(vst3 / "Harmoloom.vst3"), mac_files::describe_tree(bundle));
  EXPECT_EQ(mac_files::quarantined_items(vst3 / "Harmoloom.vst3"), std::vector<std::string>{});
  EXPECT_EQ(harmoloom::check_existing_plugins(options, zip), true);
}

TEST(ArchiveMadeOnThisMac, WhatTheSystemsDittoCannotUnpackIsReportedInItsOwnWords) {
  TempDir dir;
  // A bundle whose largest file's bytes were damaged after it was packed: the root side copies
  // the entry as it is into the bundle's archive, and ditto refuses it.
  const fs::path bundle = dir / "build/Harmoloom.vst3";
  mac_files::make_bundle(bundle, std::string(64 * 1024, 'c'), false);
  const fs::path zip_path = dir / "Harmoloom.zip";
  auto made = testing_support::run_command(
      {"/usr/bin/ditto", "-c", "-k", "--keepParent", bundle.string(), zip_path.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  auto zip = testing_support::read_bytes(zip_path);
  const auto directory = emulation::read_zip_directory(zip);
  ASSERT_TRUE(directory);
  const auto largest = std::max_element(
      directory->entries.begin(), directory->entries.end(),
      [](const auto& a, const auto& b) { return a.compressed_size < b.compressed_size; });
  ASSERT_NE(largest, directory->entries.end());
  const auto span = emulation::entry_data(zip, *directory, *largest);
  ASSERT_TRUE(span);
  zip[span->begin + (span->end - span->begin) / 2] ^= 0x55;
  harmoloom::PayloadManifest manifest;
  manifest["Harmoloom.vst3"].entries.push_back(
      {{".", harmoloom::EntryType::directory, 0755, {}}, true});
  const fs::path vst3 = dir / "Plug-Ins/VST3";
  harmoloom::root::RootPlan plan;
  plan.scope = harmoloom::root::Scope::this_user;
  plan.id = "damaged";
  plan.record = (dir / "record/install-record.json").string();
  plan.bundles = {{PluginFormat::Vst3, vst3.string()}};
  auto refused = harmoloom::root::run_plan(plan, {}, zip, manifest);
  ASSERT_FALSE(refused);
  const std::string start = "Could not unpack Harmoloom.vst3 at " + vst3.string() + ": ";
  EXPECT_TRUE(refused.error().starts_with(start)) << refused.error();
  EXPECT_GT(refused.error().size(), start.size()) << "the tool's own words are missing";
  EXPECT_TRUE(fs::is_empty(vst3));
}

}  // namespace
