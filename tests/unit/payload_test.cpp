// A payload whose entries are Deflate64, as a Mac may write it, is read by the check for bundles
// already installed as one made with Deflate. (Root's unpacking of such a payload: root_run_test.)
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/plugin_check.hpp"
#include "seven_zip.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using harmoloom::InstallOptions;
using namespace testing_support;

namespace {

// The library path is a filler that these tests never create, so an answer can only come from the
// plug-in folders passed in. A format left empty has no destination.
InstallOptions options(std::optional<std::string> vst3, std::optional<std::string> au,
                       std::optional<std::string> aax) {
  return {"/unused/library", std::move(vst3), std::move(au), std::move(aax)};
}

}  // namespace

TEST(PayloadCheck, ADeflate64PayloadIsCheckedLikeAnyOther) {
  TempDir dir;
  const auto src = dir / "src";
  std::string executable;
  // The multiples 0, 7919, 15838 and so on come to about 386 KB of text, several times the 64 KiB
  // window of Deflate64. The largest, 39999 * 7919 = 316752081, still fits an int.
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
  // Without this, a tool that ignored the method switch would leave two Deflate archives to
  // compare, and the test would pass without reading any Deflate64.
  ASSERT_EQ(
      zip_entry(deflate64, ("Harmoloom.aaxplugin/" + testing_support::bundle_executable())).method,
      emulation::kMethodDeflate64);

  const auto read64 = harmoloom::read_payload_bundles(deflate64);
  const auto read8 = harmoloom::read_payload_bundles(deflate);
  ASSERT_TRUE(read64) << read64.error();
  ASSERT_TRUE(read8) << read8.error();
  EXPECT_EQ(*read64, *read8);
  EXPECT_EQ(read64->size(), 3u);
  // Only the Audio Unit bundle exists, and only under "installed". The other folder, "none", is
  // never made, so a missing destination has to answer false rather than fail.
  fs::create_directories(dir / "installed/Harmoloom.component");
  for (const auto& [au, expected] :
       {std::pair{dir / "installed", true}, std::pair{dir / "none", false}}) {
    auto present = harmoloom::check_existing_plugins(options({}, au.string(), {}), deflate64);
    ASSERT_TRUE(present) << present.error();
    EXPECT_EQ(*present, expected);
  }
}
