// Unpacking the payload into a staging folder and pairing the bundles with their destinations.
#include "payload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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
  struct Case {
    const char* name;
    InstallOptions options;
    std::vector<std::pair<std::string, std::string>> expected;  // staged name, destination
  } cases[] = {
      {"no format at all", options({}, {}, {}), {}},
      {"only the Audio Unit folder",
       options({}, "/Library/Audio/Plug-Ins/Components", {}),
       {{"Harmoloom.component", "/Library/Audio/Plug-Ins/Components/Harmoloom.component"}}},
      {"a trailing slash gives the same destination",
       options("/Library/Audio/Plug-Ins/VST3/", {}, "/x/aax"),
       {{"Harmoloom.aaxplugin", "/x/aax/Harmoloom.aaxplugin"},
        {"Harmoloom.vst3", "/Library/Audio/Plug-Ins/VST3/Harmoloom.vst3"}}},
      {"all three", options("v", "a", "x"),
       {{"Harmoloom.aaxplugin", "x/Harmoloom.aaxplugin"},
        {"Harmoloom.component", "a/Harmoloom.component"},
        {"Harmoloom.vst3", "v/Harmoloom.vst3"}}},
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
    for (auto& e : fs::directory_iterator(staging.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Harmoloom.aaxplugin", "Harmoloom.component", "Harmoloom.vst3"}));
    EXPECT_TRUE(fs::is_regular_file(staging / "Harmoloom.vst3/Contents/MacOS/Harmoloom"));
  }
}

TEST(ExtractPlugins, WantedBundleMissingFromThePayloadGivesNoPair) {
  TempDir staging;
  const auto zip = make_zip({{"Harmoloom.vst3/", ZipEntry::kFolder, "", 0755},
                             {"Harmoloom.vst3/Contents/MacOS/Harmoloom", ZipEntry::kFile, "bin", 0755},
                             {"readme.txt", ZipEntry::kFile, "no bundle suffix"}});
  auto pairs = harmoloom::extract_plugins_macos(options("/v", "/a", {}), staging.path(), zip);
  ASSERT_TRUE(pairs) << pairs.error();
  EXPECT_EQ(sorted(*pairs), (std::vector<std::pair<std::string, std::string>>{
                                {(staging / "Harmoloom.vst3").string(), "/v/Harmoloom.vst3"}}));
  EXPECT_FALSE(fs::exists(staging / "payload.zip"));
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

  // Bytes of the tool's message that are not UTF-8 arrive as U+FFFD.
  const auto zip = make_zip({{"../bad\xff", ZipEntry::kFile, "x"}});
  pairs = harmoloom::extract_plugins_macos(options("/v", {}, {}), staging.path(), zip);
  ASSERT_FALSE(pairs);
  EXPECT_TRUE(pairs.error().starts_with("ditto extraction failed: ditto: ../bad\xEF\xBF\xBD: ")) << pairs.error();
  EXPECT_TRUE(pairs.error().ends_with("\n"));
}

TEST(ExtractPlugins, StagingPathThatIsNotUtf8IsUsedAsItIs) {
  TempDir dir;
  const fs::path staging = dir / "stag\xff\xfe";
  fs::create_directories(staging);
  auto pairs = harmoloom::extract_plugins_macos(options({}, "/au", {}), staging);
  ASSERT_TRUE(pairs) << pairs.error();
  ASSERT_EQ(pairs->size(), 1u);
  EXPECT_EQ((*pairs)[0].source, staging / "Harmoloom.component");
  EXPECT_TRUE(fs::is_directory(staging / "Harmoloom.component"));
}

TEST(ExtractPlugins, UnwritableStagingFolderIsReported) {
  TempDir dir;
  auto pairs = harmoloom::extract_plugins_macos(options("/v", {}, {}), dir / "missing");
  ASSERT_FALSE(pairs);
  EXPECT_EQ(pairs.error(), "Could not write temporary ZIP payload file: No such file or directory (os error 2)");
}
