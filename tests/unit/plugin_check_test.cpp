// Whether an install would replace bundles already present, from the payload's entry names.
#include "engine/plugin_check.hpp"

#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/formats.hpp"
#include "engine/payload.hpp"
#include "engine/product.hpp"
#include "test_paths.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;
using harmoloom::InstallOptions;
using namespace testing_support;

namespace {

// The payload's top level as the check sees it, plus the oddities the rules must handle.
std::vector<std::uint8_t> crafted_payload() {
  return make_zip({
      {"Harmoloom.vst3/", ZipEntry::kFolder, ""},
      {"._Harmoloom.vst3", ZipEntry::kFile, "ad"},
      {("Harmoloom.vst3/" + testing_support::bundle_executable()), ZipEntry::kFile, "bin"},
      {"Harmoloom.component/", ZipEntry::kFolder, ""},
      {"._Harmoloom.component", ZipEntry::kFile, "ad"},
      {"Harmoloom.aaxplugin/", ZipEntry::kFolder, ""},
      {"Mixed.vst3/x.component/file", ZipEntry::kFile, "both"},
      {"../Escaped.component", ZipEntry::kFile, "out"},
      {"Back\\Slash.aaxplugin\\f", ZipEntry::kFile, "bs"},
      {"readme.txt", ZipEntry::kFile, "no rule"},
  });
}

}  // namespace

TEST(CheckExistingPlugins, AnswersFromTheEntriesAndTheFileSystem) {
  const auto payload = crafted_payload();
  struct Case {
    const char* name;
    std::vector<const char*> present;  // made inside the temporary folder before the check
    std::optional<std::string> vst3, au, aax;
    bool expected;
  } cases[] = {
      {"no destinations at all",
       {"v/Harmoloom.vst3/", "a/Harmoloom.component/"},
       {},
       {},
       {},
       false},
      {"bundle folder present", {"v/Harmoloom.vst3/"}, "v", "a", "x", true},
      {"nothing present", {"v/", "a/", "x/"}, "v", "a", "x", false},
      {"only a stray companion", {"a/._Harmoloom.component"}, {}, "a", {}, true},
      {"present only where the field is absent", {"a/Harmoloom.component/"}, "v", {}, "x", false},
      {"an entry with .vst3/ and .component/ is VST3 only", {"a/Mixed.vst3/"}, {}, "a", {}, false},
      {"... and counts for VST3", {"v/Mixed.vst3/"}, "v", {}, {}, true},
      {"a name climbing out is refused", {"a/", "Escaped.component/"}, {}, "a", {}, false},
      // The ZIP reader hands out backslashes as separators, for the rules and the path alike.
      {"backslashes count as separators", {"x/Back/"}, {}, {}, "x", true},
      {"a dangling link counts as absent", {"v/Harmoloom.vst3>nowhere"}, "v", {}, {}, false},
      {"a link to a folder counts as present", {"v/Harmoloom.vst3>.."}, "v", {}, {}, true},
      {"destination given with a trailing slash", {"v/Harmoloom.vst3/"}, "v/", {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (std::string p : c.present) {
      const auto arrow = p.find('>');
      if (arrow != std::string::npos) {
        fs::create_directories((dir / p.substr(0, arrow)).parent_path());
        fs::create_symlink(p.substr(arrow + 1), dir / p.substr(0, arrow));
      } else if (p.ends_with('/')) {
        fs::create_directories(dir / p);
      } else {
        fs::create_directories((dir / p).parent_path());
        write_file(dir / p, "x");
      }
    }
    auto in_dir = [&](const std::optional<std::string>& f) -> std::optional<std::string> {
      if (!f) return std::nullopt;
      return (dir / *f).string();
    };
    InstallOptions options{"/lib", in_dir(c.vst3), in_dir(c.au), in_dir(c.aax)};
    auto result = harmoloom::check_existing_plugins(options, payload);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.expected);
  }
}

TEST(CheckExistingPlugins, DotPrefixedEntryYieldsTheFolderItself) {
  const auto payload = make_zip({{"./Harmoloom.vst3/Contents/Info.plist", ZipEntry::kFile, "p"}});
  TempDir dir;
  InstallOptions options{"/lib", dir.path().string(), std::nullopt, std::nullopt};
  EXPECT_EQ(harmoloom::check_existing_plugins(options, payload), true);
  options.destination(harmoloom::PluginFormat::Vst3) = (dir / "absent").string();
  EXPECT_EQ(harmoloom::check_existing_plugins(options, payload), false);
}

TEST(CheckExistingPlugins, EmbeddedPayloadNamesItsBundles) {
  TempDir dir;
  // The payload's last format (AAX in the sample's).
  const auto format = harmoloom::payload_formats().back().format;
  InstallOptions options{"/lib"};
  options.destination(format) = dir.path().string();
  EXPECT_EQ(harmoloom::check_existing_plugins(options), false);
  fs::create_directories(dir / testing_support::bundle_name(format));
  EXPECT_EQ(harmoloom::check_existing_plugins(options), true);
}

// What the embedded form keeps of the payload between calls: each bundle and its companion beside
// it, once, whatever the number of entries inside them.
TEST(CheckExistingPlugins, EmbeddedPayloadIsReadIntoItsSixTopLevelNames) {
  if (!HARMOLOOM_PACKED_SAMPLE)
    GTEST_SKIP() << "the payload is the maker's own, not the packed sample";
  using harmoloom::PluginFormat;
  auto bundles = harmoloom::read_payload_bundles(harmoloom::embedded_payload());
  ASSERT_TRUE(bundles) << bundles.error();
  std::vector<std::pair<PluginFormat, std::string>> found;
  for (const auto& b : *bundles) found.emplace_back(b.format, b.top);
  std::sort(found.begin(), found.end());
  const std::vector<std::pair<PluginFormat, std::string>> expected = {
      {PluginFormat::Vst3, "._Harmoloom.vst3"},
      {PluginFormat::Vst3, "Harmoloom.vst3"},
      {PluginFormat::AudioUnit, "._Harmoloom.component"},
      {PluginFormat::AudioUnit, "Harmoloom.component"},
      {PluginFormat::Aax, "._Harmoloom.aaxplugin"},
      {PluginFormat::Aax, "Harmoloom.aaxplugin"}};
  EXPECT_EQ(found, expected);
}

TEST(CheckExistingPlugins, DamagedArchivesAreReported) {
  InstallOptions options{"/lib", "/v", "/a", "/x"};
  const std::string text = "certainly not a zip archive";
  auto result = harmoloom::check_existing_plugins(
      options, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Invalid ZIP archive: ")) << result.error();

  // Break the local header of the third entry: the central directory still lists it.
  auto zip = make_zip({{"a.vst3/", ZipEntry::kFolder, ""},
                       {"b.vst3", ZipEntry::kFile, "1"},
                       {"c.vst3", ZipEntry::kFile, "2"},
                       {"d.vst3", ZipEntry::kFile, "3"}});
  const std::string bytes = as_string(zip);
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) at = bytes.find("PK\x03\x04", i == 0 ? 0 : at + 1);
  ASSERT_NE(at, std::string::npos);
  zip[at + 2] = 0x7f;
  result = harmoloom::check_existing_plugins(options, zip);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Error reading archive entry 2: ")) << result.error();
}

// Entry names are read as UTF-8 whatever the program's locale (the window's toolkit takes the
// user's) and however the archive marks them: the UTF-8 flag, no mark as macOS writes them, or a
// Unicode path field beside a name in the DOS character set. Before, a flagged name or one with
// the field was lost in the "C" locale, and a bundle so named was passed over.
TEST(CheckExistingPlugins, ReadsNonAsciiNamesWhateverTheLocale) {
  using harmoloom::PluginFormat;
  const std::string bundle = "Harmonía.vst3";
  const std::string dos_bundle =
      "Harmon\xa1"
      "a.vst3";  // í is 0xa1 there
  const std::vector<std::pair<std::string, std::string>> names = {
      {bundle + "/", dos_bundle + "/"},
      {bundle + "/Contents/Resources/Presets/Grünes Licht.hlpreset",
       dos_bundle + "/Contents/Resources/Presets/Gr\x81nes Licht.hlpreset"},
      {bundle + "/Contents/Resources/音色.hlpreset",
       dos_bundle + "/Contents/Resources/__.hlpreset"},
      {"._" + bundle, "._" + dos_bundle},
  };
  enum Mark { kFlag, kNone, kUnicodePath };
  const auto payload = [&](Mark mark) {
    std::vector<RawEntry> entries;
    for (const auto& [name, dos_name] : names) {
      const std::string stored = mark == kUnicodePath ? dos_name : name;
      entries.push_back(stored.ends_with('/') ? raw_folder(stored) : raw_file(stored, "x"));
      entries.back().utf8_flag = mark == kFlag;
      if (mark == kUnicodePath) entries.back().unicode_path = name;
    }
    return raw_zip(entries);
  };
  const std::string before = setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(setlocale(LC_ALL, locale), nullptr) << locale;
    for (const auto& [mark, mark_name] :
         {std::pair{kFlag, "UTF-8 flag"}, {kNone, "no mark"}, {kUnicodePath, "Unicode path"}}) {
      SCOPED_TRACE(std::string(locale) + ", " + mark_name);
      const auto zip = payload(mark);
      auto bundles = harmoloom::read_payload_bundles(zip);
      ASSERT_TRUE(bundles) << bundles.error();
      EXPECT_EQ(*bundles, (harmoloom::PayloadBundles{{PluginFormat::Vst3, bundle},
                                                     {PluginFormat::Vst3, "._" + bundle}}));
      TempDir dir;
      const InstallOptions options{"/lib", dir.path().string(), std::nullopt, std::nullopt};
      EXPECT_EQ(harmoloom::check_existing_plugins(options, zip), false);
      fs::create_directories(dir / bundle);
      EXPECT_EQ(harmoloom::check_existing_plugins(options, zip), true);
    }
  }
  setlocale(LC_ALL, before.c_str());
}

// A name that cannot be read fails the check naming the entry, where it was passed over.
TEST(CheckExistingPlugins, NamesThatAreNotUtf8AreReported) {
  for (const bool flag : {true, false}) {
    SCOPED_TRACE(flag ? "UTF-8 flag" : "no flag");
    std::vector<RawEntry> entries = {raw_folder("Harmoloom.vst3/"),
                                     raw_file("Harmoloom.vst3/\xff\xfe.hlpreset", "x"),
                                     raw_file("Harmoloom.vst3/Contents/PkgInfo", "BNDL")};
    entries[1].utf8_flag = flag;
    auto bundles = harmoloom::read_payload_bundles(raw_zip(entries));
    ASSERT_FALSE(bundles);
    EXPECT_EQ(bundles.error(), "Error reading archive entry 1: its name is not valid UTF-8");
  }
}

// The AppleDouble companions beside the bundles count for the check, a stray one telling of an
// earlier install, but are never listed as bundles: not among those present, nor among those an
// install puts in place.
TEST(CheckExistingPlugins, CompanionsAreNeverListedAsBundles) {
  using harmoloom::PluginFormat;
  const auto zip = make_zip({{"Harmoloom.vst3/", ZipEntry::kFolder, ""},
                             {"._Harmoloom.vst3", ZipEntry::kFile, "ad"},
                             {"Harmoloom.component/Contents/Info.plist", ZipEntry::kFile, "p"},
                             {"__MACOSX/._Harmoloom.component", ZipEntry::kFile, "ad"},
                             {"._Harmoloom.component", ZipEntry::kFile, "ad"}});
  auto bundles = harmoloom::read_payload_bundles(zip);
  ASSERT_TRUE(bundles) << bundles.error();
  EXPECT_EQ(harmoloom::installable_bundles(*bundles),
            (harmoloom::PayloadBundles{{PluginFormat::Vst3, "Harmoloom.vst3"},
                                       {PluginFormat::AudioUnit, "Harmoloom.component"}}));

  TempDir dir;
  fs::create_directories(dir / "v/Harmoloom.vst3");
  write_file(dir / "v/._Harmoloom.vst3", "ad");
  fs::create_directories(dir / "a");
  write_file(dir / "a/._Harmoloom.component", "ad");
  const InstallOptions options{"/lib", (dir / "v").string(), (dir / "a").string(), std::nullopt};
  const auto present = harmoloom::present_bundles(*bundles, options);
  ASSERT_EQ(present.size(), 1u);
  EXPECT_EQ(present[0].format, PluginFormat::Vst3);
  EXPECT_EQ(present[0].path, (dir / "v/Harmoloom.vst3").string());
  EXPECT_EQ(harmoloom::check_existing_plugins(
                {"/lib", std::nullopt, (dir / "a").string(), std::nullopt}, zip),
            true);

  // The embedded payload: a bundle per format it holds, each with its companion beside it.
  auto embedded = harmoloom::read_payload_bundles(harmoloom::embedded_payload());
  ASSERT_TRUE(embedded) << embedded.error();
  std::vector<std::string> tops, expected;
  for (const auto& b : harmoloom::installable_bundles(*embedded)) tops.push_back(b.top);
  for (const auto& f : harmoloom::payload_formats()) {
    expected.push_back(testing_support::bundle_name(f.format));
  }
  std::sort(tops.begin(), tops.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tops, expected);
}
