// The pre-flight reading: the payload's versions and sizes, each chosen format's installed
// version against the payload's, the space per volume, the hosts and the stray copies, and the
// reading's JSON.
#include "engine/inspect.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/payload.hpp"
#include "engine/product.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;
using harmoloom::InstallOptions;
using harmoloom::PayloadContents;
using nlohmann::json;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::ZipEntry;

namespace {

std::string info_plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
         version + "</string>\n</dict>\n</plist>\n";
}

// A payload like the real one: three bundles, each with its Info.plist, an executable and an
// AppleDouble companion beside it. `vst3_plist` replaces the VST3 bundle's Info.plist.
std::vector<std::uint8_t> payload(const std::optional<std::string>& vst3_plist = std::nullopt) {
  std::vector<ZipEntry> entries;
  for (const char* name : {"Harmoloom.vst3", "Harmoloom.component", "Harmoloom.aaxplugin"}) {
    const std::string top = name;
    const bool vst3 = top.ends_with(".vst3");
    entries.push_back({top + "/", ZipEntry::kFolder, "", 0755});
    entries.push_back({top + "/Contents/", ZipEntry::kFolder, "", 0755});
    entries.push_back({top + "/Contents/Info.plist", ZipEntry::kFile,
                       vst3 && vst3_plist ? *vst3_plist : info_plist("1.0.1")});
    entries.push_back({top + ("/" + testing_support::bundle_executable()), ZipEntry::kFile,
                       std::string(1000, 'x'), 0755});
    entries.push_back({"._" + top, ZipEntry::kFile, std::string(82, 'a')});
  }
  return testing_support::make_zip(entries);
}

PayloadContents contents_of(const std::vector<std::uint8_t>& zip) {
  auto read = harmoloom::read_payload_contents(zip);
  if (!read) throw std::runtime_error(read.error());
  return *read;
}

void install_bundle(const fs::path& bundle, const std::optional<std::string>& plist) {
  fs::create_directories(bundle / "Contents/MacOS");
  write_file(bundle / testing_support::bundle_executable(), "installed");
  if (plist) write_file(bundle / "Contents/Info.plist", *plist);
}

std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

}  // namespace

TEST(PayloadContents, VersionsAndUnpackedSizesPerBundle) {
  const auto zip = payload();
  const auto contents = contents_of(zip);
  ASSERT_EQ(contents.bundles.size(), 3u);
  const std::uint64_t each = info_plist("1.0.1").size() + 1000 + 82;
  for (const auto& bundle : contents.bundles) {
    SCOPED_TRACE(bundle.name);
    EXPECT_EQ(bundle.version, "1.0.1");
    EXPECT_EQ(bundle.unpacked_bytes, each);
  }
  EXPECT_EQ(contents.bundles[0].name, "Harmoloom.vst3");
  EXPECT_EQ(contents.archive_bytes, zip.size());
  EXPECT_EQ(contents.unpacked_bytes, 3 * each);
  EXPECT_EQ(contents.version(), "1.0.1");

  // A bundle's Info.plist that cannot be read leaves its version unknown, and the product's
  // version is then the next bundle's.
  const auto damaged = contents_of(payload(std::string("<plist><dict><key>")));
  EXPECT_EQ(damaged.bundle(harmoloom::PluginFormat::Vst3)->version, std::nullopt);
  EXPECT_EQ(damaged.version(), "1.0.1");

  EXPECT_FALSE(harmoloom::read_payload_contents(std::vector<std::uint8_t>{'P', 'K', 0, 0}));
}

TEST(PayloadContents, TheEmbeddedBundlesSayTheInstallersVersion) {
  const auto& contents = harmoloom::embedded_payload_contents();
  ASSERT_TRUE(contents) << contents.error();
  ASSERT_EQ(contents->bundles.size(), harmoloom::payload_formats().size());
  for (const auto& bundle : contents->bundles) {
    SCOPED_TRACE(bundle.name);
    EXPECT_EQ(bundle.version, harmoloom::installer_version());
    EXPECT_GT(bundle.unpacked_bytes, 0u);
  }
  EXPECT_EQ(contents->version(), harmoloom::installer_version());
  EXPECT_EQ(contents->archive_bytes, harmoloom::embedded_payload().size());
}

TEST(Inspect, EachChosenFormatsInstalledVersionAgainstThePayloads) {
  struct Case {
    const char* name;
    bool installed;
    std::optional<std::string> plist;  // the installed bundle's Info.plist; nothing: none
    json installed_version;
    const char* comparison;
  };
  const Case cases[] = {
      {"nothing there", false, std::nullopt, nullptr, "notInstalled"},
      {"an older version", true, info_plist("1.0.0"), "1.0.0", "older"},
      {"the same version", true, info_plist("1.0.1"), "1.0.1", "same"},
      {"the same, written longer", true, info_plist("1.0.1.0"), "1.0.1.0", "same"},
      {"a newer version", true, info_plist("1.2.0"), "1.2.0", "newer"},
      {"a bundle without Info.plist", true, std::nullopt, nullptr, "unknown"},
      {"a damaged Info.plist", true, std::string("<plist><dict>"), nullptr, "unknown"},
  };
  const auto contents = contents_of(payload());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const InstallOptions options{(dir / "lib").string(), (dir / "VST3").string()};
    if (c.installed) install_bundle(dir / "VST3/Harmoloom.vst3", c.plist);
    const auto reading =
        harmoloom::read_installation(contents, options, {{}, std::nullopt, std::nullopt});
    const json seen = harmoloom::installation_json(reading);
    ASSERT_EQ(seen["formats"].size(), 1u) << seen.dump();
    EXPECT_EQ(seen["formats"][0], json({{"format", "vst3"},
                                        {"bundlePath", (dir / "VST3/Harmoloom.vst3").string()},
                                        {"installed", c.installed},
                                        {"installedVersion", c.installed_version},
                                        {"payloadVersion", "1.0.1"},
                                        {"comparison", c.comparison}}));
  }

  // The payload's own version unreadable: unknown too, with the installed one still told.
  TempDir dir;
  install_bundle(dir / "VST3/Harmoloom.vst3", info_plist("1.0.0"));
  const auto reading =
      harmoloom::read_installation(contents_of(payload(std::string("garbage"))),
                                   {"", (dir / "VST3").string()}, {{}, std::nullopt, std::nullopt});
  ASSERT_EQ(reading.formats.size(), 1u);
  EXPECT_EQ(reading.formats[0].installed_version, "1.0.0");
  EXPECT_EQ(reading.formats[0].payload_version, std::nullopt);
  EXPECT_EQ(harmoloom::comparison_name(reading.formats[0].comparison), "unknown");
}

TEST(Inspect, TheWholeReadingAndItsKeys) {
  TempDir dir;
  const auto zip = payload();
  const auto contents = contents_of(zip);
  const InstallOptions options{(dir / "lib").string(), (dir / "VST3").string(),
                               (dir / "Components").string(), (dir / "AAX").string()};
  install_bundle(dir / "Components/Harmoloom.component", info_plist("0.9"));
  const harmoloom::Surroundings surroundings{
      {{12, "/sbin/init"},
       {4242, "/Applications/Logic Pro X.app/Contents/MacOS/Logic Pro X"},
       {77, "/Applications/REAPER.app/Contents/MacOS/REAPER"}},
      harmoloom::SpaceDemand{dir / "tmp", 12345},
      std::nullopt};
  const json seen =
      harmoloom::installation_json(harmoloom::read_installation(contents, options, surroundings));

  EXPECT_EQ(keys(seen), (std::vector<std::string>{"formats", "hostsRunning", "payloadVersion",
                                                  "space", "strays"}));
  EXPECT_EQ(seen["payloadVersion"], "1.0.1");
  ASSERT_EQ(seen["formats"].size(), 3u);
  std::vector<std::string> order;
  for (const auto& f : seen["formats"]) order.push_back(f["format"]);
  EXPECT_EQ(order, (std::vector<std::string>{"vst3", "au", "aax"}));
  EXPECT_EQ(keys(seen["formats"][0]),
            (std::vector<std::string>{"bundlePath", "comparison", "format", "installed",
                                      "installedVersion", "payloadVersion"}));
  EXPECT_EQ(seen["formats"][1]["comparison"], "older");
  EXPECT_EQ(seen["hostsRunning"], json::parse(R"([{"name":"Logic Pro","pid":4242},
                                                  {"name":"REAPER","pid":77}])"));
  // One volume: the three folders and root's temporary folder lie on it; beside each folder its
  // bundle's own archive and the copy unpacked from it, and the installer's copy for root. Nothing
  // in the user's temporary folder.
  std::uint64_t bundles_bytes = 0;
  for (const auto& bundle : contents.bundles) {
    EXPECT_GT(bundle.archive_bytes, 0u) << bundle.name;
    bundles_bytes += bundle.archive_bytes + bundle.unpacked_bytes;
  }
  ASSERT_EQ(seen["space"].size(), 1u) << seen.dump();
  const json& volume = seen["space"][0];
  EXPECT_EQ(keys(volume), (std::vector<std::string>{"enough", "freeBytes", "neededBytes", "path"}));
  EXPECT_EQ(volume["path"], (dir / "VST3").string());
  EXPECT_EQ(volume["neededBytes"], bundles_bytes + 12345);
  EXPECT_EQ(volume["enough"],
            volume["freeBytes"].get<std::uint64_t>() >= volume["neededBytes"].get<std::uint64_t>());
  EXPECT_EQ(seen["strays"], json::array());

  // Only for this user: no prompt, so no copy of the installer.
  InstallOptions mine = options;
  mine.scope = harmoloom::InstallScope::user;
  const json own =
      harmoloom::installation_json(harmoloom::read_installation(contents, mine, surroundings));
  ASSERT_EQ(own["space"].size(), 1u);
  EXPECT_EQ(own["space"][0]["neededBytes"], bundles_bytes);

  // Nothing chosen: no formats, and nothing is written, nor any rights asked for.
  const json none =
      harmoloom::installation_json(harmoloom::read_installation(contents, {"/lib"}, surroundings));
  EXPECT_EQ(none["formats"], json::array());
  EXPECT_EQ(none["space"], json::array());
}

TEST(Inspect, StrayCopiesInTheUsersFoldersWhenInstallingToTheSystems) {
  TempDir home;
  const auto contents = contents_of(payload());
  install_bundle(home / "Library/Audio/Plug-Ins/VST3/Harmoloom.vst3", info_plist("1.0.0"));
  // A companion alone is no copy.
  fs::create_directories(home / "Library/Audio/Plug-Ins/Components");
  write_file(home / "Library/Audio/Plug-Ins/Components/._Harmoloom.component", "x");
  const std::string user_vst3 = (home / "Library/Audio/Plug-Ins/VST3/Harmoloom.vst3").string();

  struct Case {
    const char* name;
    InstallOptions options;
    std::optional<fs::path> home;
    std::vector<harmoloom::StrayBundle> expected;
  };
  using harmoloom::PluginFormat;
  const Case cases[] = {
      {"the system folders",
       {"/lib", "/Library/Audio/Plug-Ins/VST3", "/Library/Audio/Plug-Ins/Components",
        "/Library/Application Support/Avid/Audio/Plug-Ins"},
       home.path(),
       {{PluginFormat::Vst3, user_vst3}}},
      {"the system folder written otherwise",
       {"/lib", "/Library/Audio/Plug-Ins/./VST3/"},
       home.path(),
       {{PluginFormat::Vst3, user_vst3}}},
      {"VST3 not chosen",
       {"/lib", std::nullopt, "/Library/Audio/Plug-Ins/Components"},
       home.path(),
       {}},
      {"a folder of one's own", {"/lib", "/Volumes/Studio/VST3"}, home.path(), {}},
      {"no home", {"/lib", "/Library/Audio/Plug-Ins/VST3"}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harmoloom::stray_bundles(contents, c.options, c.home), c.expected);
  }
  EXPECT_EQ(
      harmoloom::strays_json(harmoloom::stray_bundles(contents, cases[0].options, home.path())),
      json::parse(R"([{"format":"vst3","path":")" + user_vst3 + R"("}])"));
}
