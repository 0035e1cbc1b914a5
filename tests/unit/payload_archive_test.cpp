// The packed payload as other ZIP readers see it, the packer's reproducibility, and the check of
// a vendor's own ZIP.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "emulation/appledouble.hpp"
#include "emulation/deflate64.hpp"
#include "engine/digest.hpp"
#include "engine/payload.hpp"
#include "engine/payload_contents.hpp"
#include "engine/payload_manifest.hpp"
#include "platform/tools.hpp"
#include "seven_zip.hpp"
#include "test_paths.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

const std::string kPack = std::string(HARMOLOOM_BINARY_DIR) + "/payload/harmoloom-pack";
const std::string kSample = std::string(HARMOLOOM_SOURCE_DIR) + "/payload/sample";
constexpr const char* kFullExecutableSize = "40370176";

struct EntryInfo {
  unsigned mode;
  la_int64_t size;
};

std::vector<std::pair<std::string, EntryInfo>> entries_of(const std::vector<std::uint8_t>& zip) {
  std::vector<std::pair<std::string, EntryInfo>> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip_seekable(a);
  EXPECT_EQ(archive_read_open_memory(a, zip.data(), zip.size()), ARCHIVE_OK);
  archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    out.push_back({archive_entry_pathname(e), {archive_entry_mode(e), archive_entry_size(e)}});
  }
  archive_read_free(a);
  return out;
}

void expect_payload_layout(const fs::path& zip_path) {
  for (const auto& reader :
       std::vector<std::vector<std::string>>{{"unzip", "-t", zip_path.string()},
                                             {"zipinfo", zip_path.string()},
                                             {"bsdtar", "-tvf", zip_path.string()}}) {
    SCOPED_TRACE(reader[0]);
    auto r = run_command(reader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  const auto zip = read_bytes(zip_path);
  const auto entries = entries_of(zip);
  EXPECT_EQ(entries.size(), 94u);
  std::map<std::string, EntryInfo> by_name(entries.begin(), entries.end());
  int links = 0;
  for (const auto& [name, info] : entries) {
    SCOPED_TRACE(name);
    const bool folder = name.ends_with("/");
    const auto base_at = name.find_last_of('/', folder ? name.size() - 2 : std::string::npos);
    const std::string base = name.substr(base_at == std::string::npos ? 0 : base_at + 1);
    if (base.starts_with("._")) {
      // A companion stands after an item of the same name in the same folder.
      const std::string item = name.substr(0, name.size() - base.size()) + base.substr(2);
      EXPECT_TRUE(by_name.contains(item) || by_name.contains(item + "/"));
      EXPECT_EQ(info.mode, AE_IFREG | 0644u);
      continue;
    }
    EXPECT_TRUE(by_name.contains(name.substr(0, name.size() - base.size()) + "._" +
                                 (folder ? base.substr(0, base.size() - 1) : base)));
    if ((info.mode & AE_IFMT) == AE_IFLNK) ++links;
    if (name.ends_with(("/" + testing_support::bundle_executable()))) {
      EXPECT_EQ(info.mode, AE_IFREG | 0755u);
      EXPECT_GT(info.size, 0);
    }
  }
  EXPECT_EQ(links, 1);
  for (const char* bundle : {"Harmoloom.vst3/", "Harmoloom.component/", "Harmoloom.aaxplugin/"}) {
    EXPECT_TRUE(by_name.contains(bundle)) << bundle;
  }
  // No archive comment: the end record is the last 22 bytes and says so.
  ASSERT_GE(zip.size(), 22u);
  EXPECT_EQ(as_string({zip.end() - 22, zip.end() - 18}), "PK\x05\x06");
}

}  // namespace

TEST(PayloadArchive, EmbeddedPayloadReadsCleanlyEverywhere) {
  if (!HARMOLOOM_PACKED_SAMPLE)
    GTEST_SKIP() << "the payload is the maker's own, not the packed sample";
  TempDir dir;
  const auto payload = harmoloom::embedded_payload();
  write_file(dir / "payload.zip", as_string({payload.begin(), payload.end()}));
  expect_payload_layout(dir / "payload.zip");
}

TEST(PayloadArchive, FullSizePayloadReadsCleanlyEverywhere) {
  TempDir dir;
  auto r = run_command({kPack, "pack", kSample, (dir / "full.zip").string(), kFullExecutableSize});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_payload_layout(dir / "full.zip");
  const auto size = fs::file_size(dir / "full.zip");
  EXPECT_GT(size, 50u << 20);
  EXPECT_LT(size, 64u << 20);
}

TEST(PayloadArchive, PackingIsReproducible) {
  TempDir dir;
  for (const char* name : {"a.zip", "b.zip"}) {
    auto r = run_command({kPack, "pack", kSample, (dir / name).string(), "5000"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(read_file(dir / "a.zip"), read_file(dir / "b.zip"));
}

TEST(PayloadArchive, VendorZipIsChecked) {
  TempDir dir;
  const ZipEntry vst3{"Harmoloom.vst3/", ZipEntry::kFolder, "", 0755};
  const ZipEntry executable{("Harmoloom.vst3/" + testing_support::bundle_executable()),
                            ZipEntry::kFile, "bin", 0755};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> zip;
    std::string error;  // empty: accepted
  } cases[] = {
      {"our own payload",
       {harmoloom::embedded_payload().begin(), harmoloom::embedded_payload().end()},
       ""},
      {"a bundle with its executable",
       make_zip({vst3, executable, {"._Harmoloom.vst3", ZipEntry::kFile, "x"}}), ""},
      {"executable missing",
       make_zip(
           {vst3, executable, {"Harmoloom.component/Contents/Info.plist", ZipEntry::kFile, "p"}}),
       ("Harmoloom.component/" + testing_support::bundle_executable() + " is missing")},
      {"executable empty",
       make_zip({{("Harmoloom.aaxplugin/" + testing_support::bundle_executable()), ZipEntry::kFile,
                  ""}}),
       ("Harmoloom.aaxplugin/" + testing_support::bundle_executable() + " is empty")},
      {"no bundle", make_zip({{"readme.txt", ZipEntry::kFile, "r"}}),
       "it holds no .vst3, .component, .aaxplugin or .clap bundle at its top level"},
      // The installer would install both and record two bundles of one format.
      {"two bundles of one format",
       make_zip({vst3,
                 executable,
                 {("Harmoloom Lite.vst3/" + testing_support::bundle_executable()), ZipEntry::kFile,
                  "bin", 0755},
                 {("Harmoloom.component/" + testing_support::bundle_executable()), ZipEntry::kFile,
                  "bin", 0755}}),
       "it holds more than one VST3 bundle: 'Harmoloom Lite.vst3' and 'Harmoloom.vst3'"},
      // Companions are metadata, whatever their names end with: beside the bundle, or in the
      // sequestered tree.
      {"companions of bundles that are not there",
       make_zip({vst3,
                 executable,
                 {"._Harmoloom Lite.vst3", ZipEntry::kFile, "x"},
                 {"__MACOSX/._Harmoloom Lite.vst3", ZipEntry::kFile, "x"}}),
       ""},
      {"not a zip", {'n', 'o', 'p', 'e'}, "not a ZIP archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "vendor.zip", as_string(c.zip));
    auto r = run_command({kPack, "check", (dir / "vendor.zip").string()});
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
  }

  // ZIP64 records: libarchive's writer adds them on request.
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:zip64");
  const auto zip64 = dir / "zip64.zip";
  ASSERT_EQ(archive_write_open_filename(a, zip64.c_str()), ARCHIVE_OK);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, executable.name.c_str());
  archive_entry_set_mode(e, AE_IFREG | 0755);
  archive_entry_set_size(e, 3);
  archive_write_header(a, e);
  archive_write_data(a, "bin", 3);
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  auto r = run_command({kPack, "check", zip64.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ZIP64"), std::string::npos) << r.err;
}

// Names are read as UTF-8 however the archive marks them (the UTF-8 flag, no mark as macOS writes
// them, a Unicode path field), so that a bundle with a non-ASCII name is found with its
// executable; a name that cannot be read stops the build naming the entry's place.
TEST(PayloadArchive, VendorZipNamesAreReadAsUtf8) {
  TempDir dir;
  const std::string bundle = "Harmonía.vst3/";
  const std::string dos_bundle =
      "Harmon\xa1"
      "a.vst3/";  // the DOS character set: í is 0xa1
  const std::vector<std::pair<std::string, std::string>> names = {
      {bundle + testing_support::bundle_executable(),
       dos_bundle + testing_support::bundle_executable()},
      {bundle + "Contents/Resources/Presets/Grünes Licht.hlpreset",
       dos_bundle + "Contents/Resources/Presets/Gr\x81nes Licht.hlpreset"},
      {bundle + "Contents/Resources/音色.hlpreset", dos_bundle + "Contents/Resources/__.hlpreset"},
  };
  enum Mark { kFlag, kNone, kUnicodePath };
  const auto payload = [&](Mark mark) {
    std::vector<RawEntry> entries;
    for (const auto& [name, dos_name] : names) {
      entries.push_back(raw_file(mark == kUnicodePath ? dos_name : name, "bin", 8, {}, 0100755));
      entries.back().utf8_flag = mark == kFlag;
      if (mark == kUnicodePath) entries.back().unicode_path = name;
    }
    return entries;
  };
  auto unreadable = payload(kNone);
  unreadable[2].name = bundle + "Contents/Resources/\xff\xfe.hlpreset";
  auto unreadable_flagged = payload(kFlag);
  unreadable_flagged[2].name = unreadable[2].name;
  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
    std::string error;  // empty: accepted
  } cases[] = {
      {"UTF-8 flag", payload(kFlag), ""},
      {"no mark", payload(kNone), ""},
      {"Unicode path field", payload(kUnicodePath), ""},
      {"a name that is not UTF-8", unreadable,
       "entry 2 ('Harmonía.vst3/Contents/Resources/\uFFFD\uFFFD.hlpreset'): its name is not "
       "valid UTF-8"},
      {"a flagged name that is not UTF-8", unreadable_flagged,
       "entry 2: its name is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "vendor.zip", as_string(raw_zip(c.entries)));
    auto r = run_command({kPack, "check", (dir / "vendor.zip").string()});
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Payload ZIP '" + (dir / "vendor.zip").string() +
                           "' cannot be used: " + c.error + "\n");
    }
  }
}

// Every entry of a vendor's archive is read before it is embedded, through the same reading the
// unpacking tool does; one it could not unpack stops the build naming the entry and the reason.
TEST(PayloadArchive, VendorZipEntriesAreReadInFull) {
  TempDir dir;
  const auto src = dir / "src";
  std::string text;
  for (int i = 0; i < 30000; ++i) text += std::to_string(i) + " ";
  fs::create_directories(src / "Harmoloom.vst3/Contents/MacOS");
  write_file(src / ("Harmoloom.vst3/" + testing_support::bundle_executable()), text);
  write_file(src / "Harmoloom.vst3/Contents/Info.plist", "<plist/>");
  const std::string executable = ("Harmoloom.vst3/" + testing_support::bundle_executable());
  const std::string shown = "entry '" + executable + "'";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    void (*damage)(std::vector<std::uint8_t>&, const std::string&);
    std::string error;               // empty: accepted
    bool decodes_deflate64 = false;  // the outcome needs the Deflate64 data decoded
  } cases[] = {
      {"Deflate64, as macOS writes it", {"-mm=Deflate64"}, nullptr, "", true},
      {"Deflate", {"-mm=Deflate"}, nullptr, ""},
      {"stored", {"-mm=Copy"}, nullptr, ""},
      // The first entry in the archive is named.
      {"encrypted",
       {"-mm=Deflate64", "-pSecret", "-mem=ZipCrypto"},
       nullptr,
       "entry 'Harmoloom.vst3/Contents/Info.plist' is encrypted"},
      {"encrypted with AES",
       {"-mm=Deflate", "-pSecret", "-mem=AES256"},
       nullptr,
       "entry 'Harmoloom.vst3/Contents/Info.plist' is encrypted"},
      {"another method",
       {"-mm=BZip2"},
       nullptr,
       shown + " uses compression method 12; accepted are stored (0)"},
      {"CRC mismatch", {"-mm=Copy"}, damage_crc, shown + " cannot be read: ZIP bad CRC: 0x"},
      {"damaged Deflate data", {"-mm=Deflate"}, damage_data, shown + " cannot be read: ZIP "},
      {"damaged Deflate64 data",
       {"-mm=Deflate64"},
       damage_data,
       shown + " cannot be read: ZIP Deflate64 data is damaged",
       true},
      {"Deflate64 CRC mismatch",
       {"-mm=Deflate64"},
       damage_crc,
       shown + " cannot be read: ZIP Deflate64 data is damaged",
       true},
      {"truncated", {"-mm=Deflate64"}, overstate_size, shown + " is truncated"},
  };
  const std::string refused = "' cannot be read: Deflate64 cannot be read on this build machine";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto zip = seven_zip(src, {"Harmoloom.vst3"}, c.options);
    if (c.damage) c.damage(zip, executable);
    write_file(dir / "vendor.zip", as_string(zip));
    auto r = run_command({kPack, "check", (dir / "vendor.zip").string()});
    if (c.decodes_deflate64 && !emulation::can_decode_deflate64()) {
      // A build without a decoder (a Mac without libunarr) refuses the first such entry by name.
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.starts_with("Payload ZIP '" + (dir / "vendor.zip").string() +
                                    "' cannot be used: entry 'Harmoloom.vst3/Contents/"))
          << r.err;
      EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
      continue;
    }
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.starts_with("Payload ZIP '" + (dir / "vendor.zip").string() +
                                    "' cannot be used: " + c.error))
          << r.err;
    }
  }
}

// What the build lists of each bundle is what the unpacking tool makes of the archive: the same
// items with the same types, modes (setuid and setgid cleared), contents and link targets. Folders
// the archive only implies carry no mode; a later entry of one name wins; a companion beside an
// item it can describe becomes metadata, others stay files.
TEST(PayloadArchive, TheListOfEachBundleIsWhatTheUnpackingToolMakes) {
  TempDir dir;
  const std::vector<std::uint8_t> metadata = emulation::appledouble::write({});
  const std::string companion(metadata.begin(), metadata.end());
  const std::vector<ZipEntry> entries{
      {"Harmoloom.vst3/", ZipEntry::kFolder, "", 0755},
      {("Harmoloom.vst3/" + testing_support::bundle_executable()), ZipEntry::kFile, "bin", 04755},
      {"Harmoloom.vst3/Contents/Resources/a b.txt", ZipEntry::kFile, "text", 0640},
      {"Harmoloom.vst3/Contents/Resources/link", ZipEntry::kLink, "a b.txt", 0755},
      {"Harmoloom.vst3/Contents/Resources/dup", ZipEntry::kFile, "first", 0644},
      {"Harmoloom.vst3/Contents/Resources/dup", ZipEntry::kFile, "second", 0600},
      {"Harmoloom.vst3/Contents/Resources/._a b.txt", ZipEntry::kFile, companion, 0644},
      {"Harmoloom.vst3/Contents/._gone", ZipEntry::kFile, companion, 0644},
      {"Harmoloom.vst3/Contents/._Resources", ZipEntry::kFile, "not metadata", 0644},
      {"._Harmoloom.vst3", ZipEntry::kFile, companion, 0644},
  };
  write_file(dir / "vendor.zip", as_string(make_zip(entries)));
  auto checked = run_command(
      {kPack, "check", (dir / "vendor.zip").string(), (dir / "manifest.json").string()});
  ASSERT_EQ(checked.status, 0) << checked.err;
  auto unpacked = run_command(
      {platform::ditto_path(), "-xk", (dir / "vendor.zip").string(), (dir / "out").string()});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;

  const auto manifest = harmoloom::parse_payload_manifest(read_file(dir / "manifest.json"));
  ASSERT_TRUE(manifest) << manifest.error();
  ASSERT_EQ(manifest->size(), 1u);
  const auto& bundle = manifest->at("Harmoloom.vst3");
  EXPECT_EQ(bundle.companions, std::vector<std::string>{"Contents/Resources/._a b.txt"});
  const auto walk = harmoloom::digest_tree(dir / "out/Harmoloom.vst3").entries;
  ASSERT_EQ(bundle.entries.size(), walk.size());
  std::vector<std::string> implied;
  for (std::size_t i = 0; i < walk.size(); ++i) {
    const auto& listed = bundle.entries[i];
    SCOPED_TRACE(walk[i].path);
    EXPECT_EQ(listed.entry.path, walk[i].path);
    EXPECT_EQ(listed.entry.type, walk[i].type);
    EXPECT_EQ(listed.entry.detail, walk[i].detail);
    if (!listed.mode_known) implied.push_back(listed.entry.path);
    // A link's mode is the system's to choose; an implied folder's the tool's. The tool keeps
    // setuid and setgid for the superuser, and the installer clears them on its copies.
    if (listed.mode_known && walk[i].type != harmoloom::EntryType::link) {
      EXPECT_EQ(listed.entry.mode, walk[i].mode & ~06000u);
    }
  }
  EXPECT_EQ(implied,
            (std::vector<std::string>{"Contents", "Contents/MacOS", "Contents/Resources"}));
}

// Each bundle's version is read by the build from the archive, whatever method its Info.plist is
// compressed with, and the payload's contents take it from there: the installer's own reader
// (libarchive) cannot inflate Deflate64, macOS's own archiving's method, and a payload made so
// once had no version, so that the window could not say Update, Reinstall or Downgrade.
TEST(PayloadArchive, EachBundlesVersionWhateverTheMethodOfItsInfoPlist) {
  TempDir dir;
  const auto src = dir / "src";
  const std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleShortVersionString</key>\n\t<string>2.3.4</string>\n</dict>\n</plist>\n";
  for (const char* bundle : {"Harmoloom.vst3", "Harmoloom.component"}) {
    fs::create_directories(src / bundle / "Contents/MacOS");
    write_file(src / bundle / testing_support::bundle_executable(), std::string(5000, 'x'));
  }
  write_file(src / "Harmoloom.vst3/Contents/Info.plist", plist);
  // A property list without the key: no version, here or in the build's list.
  write_file(src / "Harmoloom.component/Contents/Info.plist", "<plist><dict/></plist>");
  for (const char* method : {"-mm=Deflate64", "-mm=Deflate", "-mm=Copy"}) {
    SCOPED_TRACE(method);
    if (std::string(method) == "-mm=Deflate64" && !emulation::can_decode_deflate64()) continue;
    const auto zip = seven_zip(src, {"Harmoloom.vst3", "Harmoloom.component"}, {method});
    write_file(dir / "vendor.zip", as_string(zip));
    auto checked = run_command(
        {kPack, "check", (dir / "vendor.zip").string(), (dir / "manifest.json").string()});
    ASSERT_EQ(checked.status, 0) << checked.err;
    const auto manifest = harmoloom::parse_payload_manifest(read_file(dir / "manifest.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->at("Harmoloom.vst3").version, "2.3.4");
    EXPECT_EQ(manifest->at("Harmoloom.component").version, std::nullopt);

    const auto contents = harmoloom::read_payload_contents(zip, &*manifest);
    ASSERT_TRUE(contents) << contents.error();
    EXPECT_EQ(contents->bundle(harmoloom::PluginFormat::Vst3)->version, "2.3.4");
    EXPECT_EQ(contents->bundle(harmoloom::PluginFormat::AudioUnit)->version, std::nullopt);
    EXPECT_EQ(contents->version(), "2.3.4");
  }
}

// The build's list is the installer's own file, but a damaged one is told, not half read.
TEST(PayloadArchive, AListWithVersionsItCannotMeanIsDamaged) {
  const std::string bundles = R"("bundles": {"A.vst3": [{"path": ".", "type": "dir"}]})";
  struct Case {
    std::string versions;
    const char* error;  // empty: read
  } cases[] = {
      {R"({"A.vst3": "1.2"})", ""},
      {R"([])", "no list of versions"},
      {R"({"A.vst3": 12})", "A.vst3's version"},
      {R"({"B.clap": "1.2"})", "B.clap's version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.versions);
    const auto read =
        harmoloom::parse_payload_manifest("{" + bundles + R"(, "versions": )" + c.versions + "}");
    if (*c.error == '\0') {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->at("A.vst3").version, "1.2");
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(std::string(read.error()).find(c.error), std::string::npos) << read.error();
    }
  }
}
