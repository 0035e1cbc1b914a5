// Unpacking the payload into a staging folder and pairing the bundles with their destinations.
#include "engine/payload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/plugin_check.hpp"
#include "seven_zip.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;
using harmoloom::BundlePair;
using harmoloom::InstallOptions;
using namespace testing_support;

namespace {

InstallOptions options(std::optional<std::string> vst3, std::optional<std::string> au,
                       std::optional<std::string> aax) {
  return {"/unused/library", std::move(vst3), std::move(au), std::move(aax)};
}

std::vector<std::pair<std::string, std::string>> sorted(const std::vector<BundlePair>& pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : pairs) out.emplace_back(p.source.string(), p.destination.string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(ExtractPlugins, PairsEachWantedBundleWithItsFolder) {
  // Written for the three formats of the sample's payload.
  SKIP_UNLESS_PAYLOAD_HOLDS(harmoloom::PluginFormat::Vst3, harmoloom::PluginFormat::AudioUnit,
                            harmoloom::PluginFormat::Aax);
  struct Case {
    const char* name;
    InstallOptions options;
    std::vector<std::pair<std::string, std::string>> expected;  // staged name, destination
  } cases[] = {
      {"no format at all", options({}, {}, {}), {}},
      {"only the Audio Unit folder",
       options({}, "/Library/Audio/Plug-Ins/Components", {}),
       {{testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit),
         ("/Library/Audio/Plug-Ins/Components/" +
          testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit))}}},
      {"a trailing slash gives the same destination",
       options("/Library/Audio/Plug-Ins/VST3/", {}, "/x/aax"),
       {{testing_support::bundle_name(harmoloom::PluginFormat::Aax),
         ("/x/aax/" + testing_support::bundle_name(harmoloom::PluginFormat::Aax))},
        {testing_support::bundle_name(harmoloom::PluginFormat::Vst3),
         ("/Library/Audio/Plug-Ins/VST3/" +
          testing_support::bundle_name(harmoloom::PluginFormat::Vst3))}}},
      {"all three",
       options("v", "a", "x"),
       {{testing_support::bundle_name(harmoloom::PluginFormat::Aax),
         ("x/" + testing_support::bundle_name(harmoloom::PluginFormat::Aax))},
        {testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit),
         ("a/" + testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit))},
        {testing_support::bundle_name(harmoloom::PluginFormat::Vst3),
         ("v/" + testing_support::bundle_name(harmoloom::PluginFormat::Vst3))}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir staging;
    auto pairs = harmoloom::extract_plugins_macos(c.options, staging.path());
    ASSERT_TRUE(pairs) << pairs.error();
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [staged, destination] : c.expected) {
      expected.emplace_back((staging / staged).string(), destination);
    }
    EXPECT_EQ(sorted(*pairs), expected);
    // Whatever was asked for, the payload was unpacked and its file removed; no companion left.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(staging.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{
                         testing_support::bundle_name(harmoloom::PluginFormat::Aax),
                         testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit),
                         testing_support::bundle_name(harmoloom::PluginFormat::Vst3)}));
    EXPECT_TRUE(fs::is_regular_file(
        staging / ((testing_support::bundle_name(harmoloom::PluginFormat::Vst3) + "/") +
                   testing_support::bundle_executable())));
  }
}

TEST(ExtractPlugins, WantedBundleMissingFromThePayloadGivesNoPair) {
  TempDir staging;
  const auto zip = make_zip(
      {{"Harmoloom.vst3/", ZipEntry::kFolder, "", 0755},
       {("Harmoloom.vst3/" + testing_support::bundle_executable()), ZipEntry::kFile, "bin", 0755},
       {"readme.txt", ZipEntry::kFile, "no bundle suffix"}});
  auto pairs = harmoloom::extract_plugins_macos(options("/v", "/a", {}), staging.path(), zip);
  ASSERT_TRUE(pairs) << pairs.error();
  EXPECT_EQ(sorted(*pairs), (std::vector<std::pair<std::string, std::string>>{
                                {(staging / "Harmoloom.vst3").string(), "/v/Harmoloom.vst3"}}));
  EXPECT_FALSE(fs::exists(staging / "payload.zip"));
}

// A companion the unpacking leaves as a file (it is no AppleDouble data, so it cannot apply) is
// not paired as a bundle, though its name ends with a bundle's suffix.
TEST(ExtractPlugins, CompanionLeftAsAFileIsNoBundle) {
  TempDir staging;
  const auto zip = make_zip(
      {{"Harmoloom.vst3/", ZipEntry::kFolder, "", 0755},
       {("Harmoloom.vst3/" + testing_support::bundle_executable()), ZipEntry::kFile, "bin", 0755},
       {"._Harmoloom.vst3", ZipEntry::kFile, "not AppleDouble data"}});
  auto pairs = harmoloom::extract_plugins_macos(options("/v", {}, {}), staging.path(), zip);
  ASSERT_TRUE(pairs) << pairs.error();
  ASSERT_TRUE(fs::exists(staging / "._Harmoloom.vst3"));
  EXPECT_EQ(sorted(*pairs), (std::vector<std::pair<std::string, std::string>>{
                                {(staging / "Harmoloom.vst3").string(), "/v/Harmoloom.vst3"}}));
}

TEST(ExtractPlugins, FailingToolsStandardErrorIsKeptExactly) {
  TempDir staging;
  const std::string not_a_zip = "this is no archive";
  auto pairs = harmoloom::extract_plugins_macos(
      options("/v", {}, {}), staging.path(),
      {reinterpret_cast<const std::uint8_t*>(not_a_zip.data()), not_a_zip.size()});
  ASSERT_FALSE(pairs);
  EXPECT_EQ(pairs.error(), "ditto extraction failed: ditto: Couldn't read pkzip signature.\n");
  // The payload file stays for the caller, who removes the whole staging folder.
  EXPECT_EQ(read_file(staging / "payload.zip"), not_a_zip);

  // Bytes of the tool's message that are not UTF-8 arrive as U+FFFD. (A staging folder of its
  // own: the payload file is made exclusively, never over one that is there.)
  const auto zip = make_zip({{"../bad\xff", ZipEntry::kFile, "x"}});
  TempDir second;
  pairs = harmoloom::extract_plugins_macos(options("/v", {}, {}), second.path(), zip);
  ASSERT_FALSE(pairs);
  EXPECT_TRUE(pairs.error().starts_with("ditto extraction failed: ditto: ../bad\xEF\xBF\xBD: "))
      << pairs.error();
  EXPECT_TRUE(pairs.error().ends_with("\n"));
}

TEST(ExtractPlugins, StagingPathThatIsNotUtf8IsUsedAsItIs) {
  TempDir dir;
  const fs::path staging = dir / "stag\xff\xfe";
  fs::create_directories(staging);
  auto pairs = harmoloom::extract_plugins_macos(options({}, "/au", {}), staging);
  ASSERT_TRUE(pairs) << pairs.error();
  ASSERT_EQ(pairs->size(), 1u);
  EXPECT_EQ((*pairs)[0].source,
            staging / testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit));
  EXPECT_TRUE(
      fs::is_directory(staging / testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit)));
}

TEST(ExtractPlugins, UnwritableStagingFolderIsReported) {
  TempDir dir;
  auto pairs = harmoloom::extract_plugins_macos(options("/v", {}, {}), dir / "missing");
  ASSERT_FALSE(pairs);
  EXPECT_EQ(pairs.error(),
            "Could not write temporary ZIP payload file: No such file or directory (os error 2)");
}

// A payload whose entries are Deflate64, as a Mac may write it, stages the same bundles as one
// made with Deflate, and the check for bundles already installed reads it the same way.
TEST(ExtractPlugins, Deflate64PayloadStagesAndIsCheckedLikeAnyOther) {
  TempDir dir;
  const auto src = dir / "src";
  std::string executable;
  for (int i = 0; i < 40000; ++i) executable += std::to_string(i * 7919) + "\n";
  for (const char* bundle : {"Harmoloom.vst3", "Harmoloom.component", "Harmoloom.aaxplugin"}) {
    fs::create_directories(src / bundle / "Contents/MacOS");
    write_file(src / bundle / testing_support::bundle_executable(), executable + bundle);
    fs::permissions(src / bundle / testing_support::bundle_executable(), fs::perms(0755));
    write_file(src / bundle / "Contents/Info.plist", std::string("<plist>") + bundle + "</plist>");
  }
  const std::vector<std::string> bundles = {"Harmoloom.vst3", "Harmoloom.component",
                                            "Harmoloom.aaxplugin"};
  const auto deflate64 = seven_zip(src, bundles, {"-mm=Deflate64"});
  const auto deflate = seven_zip(src, bundles, {"-mm=Deflate"});
  ASSERT_EQ(
      zip_entry(deflate64, ("Harmoloom.aaxplugin/" + testing_support::bundle_executable())).method,
      emulation::kMethodDeflate64);

  const auto staging = dir / "staging";
  fs::create_directories(staging);
  auto pairs = harmoloom::extract_plugins_macos(options("/v", "/a", "/x"), staging, deflate64);
  ASSERT_TRUE(pairs) << pairs.error();
  EXPECT_EQ(sorted(*pairs),
            (std::vector<std::pair<std::string, std::string>>{
                {(staging / "Harmoloom.aaxplugin").string(), "/x/Harmoloom.aaxplugin"},
                {(staging / "Harmoloom.component").string(), "/a/Harmoloom.component"},
                {(staging / "Harmoloom.vst3").string(), "/v/Harmoloom.vst3"},
            }));
  for (const auto& bundle : bundles) {
    SCOPED_TRACE(bundle);
    EXPECT_EQ(read_file(staging / bundle / testing_support::bundle_executable()),
              executable + bundle);
    EXPECT_EQ(read_file(staging / bundle / "Contents/Info.plist"), "<plist>" + bundle + "</plist>");
    EXPECT_EQ(fs::status(staging / bundle / testing_support::bundle_executable()).permissions() &
                  fs::perms::owner_exec,
              fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(staging / "payload.zip"));

  const auto read64 = harmoloom::read_payload_bundles(deflate64);
  const auto read8 = harmoloom::read_payload_bundles(deflate);
  ASSERT_TRUE(read64) << read64.error();
  ASSERT_TRUE(read8) << read8.error();
  EXPECT_EQ(*read64, *read8);
  EXPECT_EQ(read64->size(), 3u);
  fs::create_directories(dir / "installed/Harmoloom.component");
  for (const auto& [au, expected] :
       {std::pair{dir / "installed", true}, std::pair{dir / "none", false}}) {
    auto present = harmoloom::check_existing_plugins(options({}, au.string(), {}), deflate64);
    ASSERT_TRUE(present) << present.error();
    EXPECT_EQ(*present, expected);
  }
}
