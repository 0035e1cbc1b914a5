// The ditto stand-in, run as a process: unpacking (our payload, archives made on macOS, hostile
// archives) and the copy form.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "emulation/appledouble.hpp"
#include "emulation/zip_directory.hpp"
#include "engine/payload.hpp"
#include "seven_zip.hpp"
#include "test_paths.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

const std::string kDitto = std::string(HARMOLOOM_TOOLS_DIR) + "/ditto";

std::string fixture(const std::string& name) {
  return std::string(HARMOLOOM_SOURCE_DIR) + "/tests/fixtures/macos-archives/" + name;
}

fs::path write_zip(const TempDir& dir, const std::vector<std::uint8_t>& bytes) {
  auto path = dir / "archive.zip";
  write_file(path, as_string(bytes));
  return path;
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

std::vector<fs::path> tree(const fs::path& root) {
  std::vector<fs::path> items;
  for (auto& e : fs::recursive_directory_iterator(root)) items.push_back(e.path());
  return items;
}

std::string apple_double(const std::vector<emulation::appledouble::Attribute>& attributes,
                         const std::string& fork = {}) {
  auto metadata = emulation::appledouble::from_attributes(attributes);
  metadata.resource_fork.assign(fork.begin(), fork.end());
  return as_string(emulation::appledouble::write(metadata));
}

std::vector<std::uint8_t> value(std::string_view s) { return {s.begin(), s.end()}; }

// An archive of any size written to a file (make_zip builds small ones in memory); every entry
// gets `mtime`.
void write_zip_file(const fs::path& path, const std::vector<ZipEntry>& entries, time_t mtime) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_mtime(entry, mtime, 0);
    const unsigned type = e.kind == ZipEntry::kFolder ? AE_IFDIR
                          : e.kind == ZipEntry::kLink ? AE_IFLNK
                                                      : AE_IFREG;
    archive_entry_set_mode(entry, type | e.perm);
    if (e.kind == ZipEntry::kLink) archive_entry_set_symlink(entry, e.data.c_str());
    archive_entry_set_size(entry,
                           e.kind == ZipEntry::kFile ? static_cast<la_int64_t>(e.data.size()) : 0);
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if (e.kind == ZipEntry::kFile && !e.data.empty())
      archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

// Bytes that do not compress, for archives large enough to be unpacked by several workers.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed | 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace

TEST(DittoUnpack, RestoresOurPayloadExactly) {
  if (!HARMOLOOM_PACKED_SAMPLE)
    GTEST_SKIP() << "the payload is the maker's own, not the packed sample";
  TempDir dir;
  const auto payload = harmoloom::embedded_payload();
  const auto archive = write_zip(dir, {payload.begin(), payload.end()});
  const auto out = dir / "out";
  auto r = run_command({kDitto, "-xk", archive.string(), out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::vector<std::string> top;
  for (auto& e : fs::directory_iterator(out)) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"Harmoloom.aaxplugin", "Harmoloom.component",
                                           "Harmoloom.vst3"}));

  int links = 0;
  for (const auto& p : tree(out)) {
    SCOPED_TRACE(p.string());
    EXPECT_FALSE(p.filename().string().starts_with("._"));
    const mode_t mode = mode_of(p);
    struct stat st;
    lstat(p.c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1717243200);
    if (S_ISLNK(mode)) {
      ++links;
      EXPECT_EQ(fs::read_symlink(p), "Init.hlpreset");
      continue;  // Linux keeps no user attributes on links
    }
    const bool executable = p.filename() == "Harmoloom" && p.parent_path().filename() == "MacOS";
    EXPECT_EQ(mode & 07777, S_ISDIR(mode) || executable ? 0755u : 0644u);
    EXPECT_EQ(get_xattr(p, "com.apple.quarantine"), "0081;665b0dc0;Orvellia Packer;");
    if (executable) {
      EXPECT_GT(fs::file_size(p), 0u);
    }
  }
  EXPECT_EQ(links, 1);
  const auto finder = get_xattr(out / "Harmoloom.vst3", "com.apple.FinderInfo");
  ASSERT_TRUE(finder);
  EXPECT_EQ(finder->size(), 32u);
  EXPECT_EQ(static_cast<unsigned char>((*finder)[8]), 0x20);
}

TEST(DittoUnpack, AppliesCompanionsOfArchivesMadeOnMacOs) {
  TempDir dir;
  struct Case {
    const char* archive;
    const char* item;
    const char* attribute;
    std::string expected_start;
  } cases[] = {
      {"test_mac_metadata_zip.zip", "version.txt", "com.apple.quarantine",
       "q/0081;650bcf2d;Chrome;"},
      {"test_mac_metadata_zip.zip", "version.txt", "com.apple.metadata:kMDItemWhereFroms",
       "bplist00"},
      {"test_read_format_zip_mac_metadata.zip", "file3", "com.apple.acl.text", "!#acl 1\n"},
      {"test_write_disk_appledouble_zip.zip", "apple_double_dir/test_file",
       "com.apple.ResourceFork", "resource fork\n"},
      {"test_write_disk_appledouble_zip.zip", "apple_double_dir/apple_double_dir_test",
       "com.apple.quarantine", "q/0083;00000000;;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.item + " " + c.attribute);
    const auto out = dir / (std::string(c.archive) + ".out");
    auto r = run_command({kDitto, "-xk", fixture(c.archive), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = get_xattr(out / c.item, c.attribute);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->starts_with(c.expected_start)) << *got;
    EXPECT_FALSE(fs::exists(out / "__MACOSX"));
    for (const auto& p : tree(out)) EXPECT_FALSE(p.filename().string().starts_with("._")) << p;
  }
  EXPECT_EQ(read_file(dir / "test_write_disk_appledouble_zip.zip.out/apple_double_dir/test_file"),
            "test\n");
}

TEST(DittoUnpack, CompanionsThatCannotApplyStayFiles) {
  TempDir dir;
  const std::string valid = apple_double({{"com.apple.quarantine", value("q")}});
  const auto archive = write_zip(dir, make_zip({
                                          {"item", ZipEntry::kFile, "data"},
                                          {"._item", ZipEntry::kFile, "not apple double at all"},
                                          {"._missing", ZipEntry::kFile, valid},
                                          {"__MACOSX/notes.txt", ZipEntry::kFile, "kept"},
                                      }));
  const auto out = dir / "out";
  auto r = run_command({kDitto, "-xk", archive.string(), out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out / "._item"), "not apple double at all");
  EXPECT_EQ(read_file(out / "._missing"), valid);
  EXPECT_EQ(read_file(out / "__MACOSX/notes.txt"), "kept");
  EXPECT_FALSE(get_xattr(out / "item", "com.apple.quarantine"));
}

// A bundle as 7z writes it with Deflate64, the method macOS's archiving uses for some entries:
// the files, and a companion in the sequestered tree and one beside its item, both Deflate64.
TEST(DittoUnpack, ReadsDeflate64EntriesAndCompanions) {
  TempDir dir;
  const auto src = dir / "src";
  const std::string executable = noise(200 * 1024, 7) + std::string(300 * 1024, 'h');
  std::string plist;
  for (int i = 0; i < 20000; ++i) plist += "<key>" + std::to_string(i) + "</key>\n";
  fs::create_directories(src / "Harmoloom.vst3/Contents/MacOS");
  fs::create_directories(src / "__MACOSX/Harmoloom.vst3/Contents");
  write_file(src / "Harmoloom.vst3/Contents/MacOS/Harmoloom", executable);
  write_file(src / "Harmoloom.vst3/Contents/Info.plist", plist);
  write_file(src / "Harmoloom.vst3/Contents/._Info.plist",
             apple_double({{"com.apple.quarantine", value("0081;d64")}}));
  write_file(src / "__MACOSX/Harmoloom.vst3/Contents/._MacOS",
             apple_double({{"com.orvellia.note", value(std::string(2000, 'n'))}}));
  const auto zip = seven_zip(src, {"Harmoloom.vst3", "__MACOSX"}, {"-mm=Deflate64"});
  ASSERT_EQ(zip_entry(zip, "Harmoloom.vst3/Contents/MacOS/Harmoloom").method,
            emulation::kMethodDeflate64);
  ASSERT_EQ(zip_entry(zip, "__MACOSX/Harmoloom.vst3/Contents/._MacOS").method,
            emulation::kMethodDeflate64);

  const auto out = dir / "out";
  auto r = run_command({kDitto, "-xk", write_zip(dir, zip).string(), out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(out / "Harmoloom.vst3/Contents/MacOS/Harmoloom"), executable);
  EXPECT_EQ(read_file(out / "Harmoloom.vst3/Contents/Info.plist"), plist);
  EXPECT_EQ(get_xattr(out / "Harmoloom.vst3/Contents/Info.plist", "com.apple.quarantine"),
            "0081;d64");
  EXPECT_EQ(get_xattr(out / "Harmoloom.vst3/Contents/MacOS", "com.orvellia.note"),
            std::string(2000, 'n'));
  EXPECT_FALSE(fs::exists(out / "__MACOSX"));
  std::vector<fs::path> left;
  for (const auto& p : tree(out)) left.push_back(fs::relative(p, out));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<fs::path>{
                "Harmoloom.vst3", "Harmoloom.vst3/Contents", "Harmoloom.vst3/Contents/Info.plist",
                "Harmoloom.vst3/Contents/MacOS", "Harmoloom.vst3/Contents/MacOS/Harmoloom"}));
}

// An archive as macOS's archiving writes it: each file's sizes in a data descriptor after its
// data, the metadata companions in the sequestered tree compressed with Deflate64; with and
// without the ZIP64 records of a writer that does not know the sizes before it writes the data.
TEST(DittoUnpack, ReadsMacArchivesWithDataDescriptorsAndDeflate64Companions) {
  TempDir dir;
  const std::string executable = noise(100 * 1024, 11) + std::string(200 * 1024, 'h');
  const std::string companion =
      apple_double({{"com.apple.quarantine", value("0081;mac")},
                    {"com.orvellia.note", value(std::string(3000, 'n'))}});
  // Deflate64 data as a real archiver compresses it.
  fs::create_directories(dir / "src");
  write_file(dir / "src/executable", executable);
  write_file(dir / "src/companion", companion);
  const auto seven = seven_zip(dir / "src", {"executable", "companion"}, {"-mm=Deflate64"});
  const auto deflate64 = [&](const std::string& name) {
    const auto entry = zip_entry(seven, name);
    EXPECT_EQ(entry.method, emulation::kMethodDeflate64) << name;
    const auto directory = emulation::read_zip_directory(seven);
    const auto data = emulation::entry_data(seven, *directory, entry);
    return std::string(seven.begin() + data->begin, seven.begin() + data->end);
  };
  const std::vector<RawEntry> entries = {
      raw_folder("Harmoloom.vst3/"),
      raw_folder("Harmoloom.vst3/Contents/"),
      raw_file("Harmoloom.vst3/Contents/Info.plist", "<plist/>", 8),
      raw_folder("Harmoloom.vst3/Contents/MacOS/"),
      raw_file("Harmoloom.vst3/Contents/MacOS/Harmoloom", executable, 9, deflate64("executable"),
               0100755),
      raw_folder("__MACOSX/"),
      raw_file("__MACOSX/Harmoloom.vst3/Contents/._Info.plist", companion, 9,
               deflate64("companion")),
      raw_file("__MACOSX/Harmoloom.vst3/Contents/MacOS/._Harmoloom", companion, 9,
               deflate64("companion")),
  };
  const struct {
    const char* name;
    RawLayout layout;  // data descriptors, ZIP64 records
  } cases[] = {
      {"data descriptors", {true, false}},
      {"data descriptors and ZIP64 records", {true, true}},
      {"ZIP64 records", {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = dir / "out";
    fs::remove_all(out);
    auto r = run_command(
        {kDitto, "-xk", write_zip(dir, raw_zip(entries, c.layout)).string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto bundle = out / "Harmoloom.vst3/Contents";
    EXPECT_EQ(read_file(bundle / "MacOS/Harmoloom"), executable);
    EXPECT_EQ(mode_of(bundle / "MacOS/Harmoloom") & 07777, 0755u);
    EXPECT_EQ(read_file(bundle / "Info.plist"), "<plist/>");
    for (const auto& item : {bundle / "MacOS/Harmoloom", bundle / "Info.plist"}) {
      EXPECT_EQ(get_xattr(item, "com.apple.quarantine"), "0081;mac") << item;
      EXPECT_EQ(get_xattr(item, "com.orvellia.note"), std::string(3000, 'n')) << item;
    }
    EXPECT_FALSE(fs::exists(out / "__MACOSX"));
  }
}

// Entry names are UTF-8 however the archive marks them: the UTF-8 flag (7-Zip, Python, Windows),
// no mark at all (macOS, which also writes its names decomposed), or a Unicode path field beside
// a name in an older character set. Companions of such items apply to them.
TEST(DittoUnpack, ReadsNonAsciiNamesHoweverTheArchiveMarksThem) {
  TempDir dir;
  const std::string tag = apple_double({{"com.apple.quarantine", value("0081;grün")}});
  const std::string presets = "Harmonía.vst3/Contents/Resources/Presets/";
  const std::string green = "Grünes Licht.hlpreset";
  const std::string green_nfd = "Gru\xcc\x88nes Licht.hlpreset";
  const std::string japanese = "音色/初期設定.hlpreset";
  // The same in the old DOS character set (í is 0xa1, ü 0x81), beside a Unicode path field.
  const std::string dos_presets =
      "Harmon\xa1"
      "a.vst3/Contents/Resources/Presets/";
  const struct {
    const char* name;
    bool flag;
    bool unicode_path;
    std::string green;  // as written, and as it lands on disk
  } cases[] = {
      {"UTF-8 flag", true, false, green},
      {"no mark, decomposed as macOS writes it", false, false, green_nfd},
      {"Unicode path field", false, true, green},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = [&](const std::string& name, const std::string& data,
                           const std::string& dos_name) {
      const std::string stored = c.unicode_path ? dos_name : name;
      RawEntry e = name.ends_with('/') ? raw_folder(stored) : raw_file(stored, data, 8);
      e.utf8_flag = c.flag;
      if (c.unicode_path) e.unicode_path = name;
      return e;
    };
    const auto zip = raw_zip({
        entry("Harmonía.vst3/", "",
              "Harmon\xa1"
              "a.vst3/"),
        entry(presets + c.green, "green", dos_presets + "Gr\x81nes Licht.hlpreset"),
        entry(presets + "._" + c.green, tag, dos_presets + "._Gr\x81nes Licht.hlpreset"),
        entry(presets + japanese, "japanese", dos_presets + "__/____.hlpreset"),
    });
    const auto out = dir / "out";
    fs::remove_all(out);
    auto r = run_command({kDitto, "-xk", write_zip(dir, zip).string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(out / presets / c.green), "green");
    EXPECT_EQ(get_xattr(out / presets / c.green, "com.apple.quarantine"), "0081;grün");
    EXPECT_FALSE(fs::exists(out / presets / ("._" + c.green)));
    EXPECT_EQ(read_file(out / presets / japanese), "japanese");
  }
}

// A name that cannot be read as UTF-8 fails the unpack naming the entry's place in the archive;
// before, a flagged one aborted the tool and an unflagged one was written under its raw bytes.
TEST(DittoUnpack, NamesThatAreNotUtf8FailNamingTheEntry) {
  TempDir dir;
  const std::string bad = "Harmoloom.vst3/Contents/Resources/\xff\xfe.hlpreset";
  const struct {
    const char* name;
    bool flag;
    std::string before;  // large entries ahead of it, so that several workers unpack
    std::string error;   // libarchive keeps the bytes of an unflagged name, which lead then
  } cases[] = {
      {"UTF-8 flag", true, "", "ditto: entry 2: its name is not valid UTF-8\n"},
      {"no flag", false, "", "ditto: " + bad + ": entry 2: its name is not valid UTF-8\n"},
      {"UTF-8 flag, large archive", true, noise(3 << 20, 5),
       "ditto: entry 2: its name is not valid UTF-8\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RawEntry> entries = {
        raw_file("Harmoloom.vst3/Contents/Info.plist", "<plist/>"),
        raw_file("Other.vst3/big", c.before),
        raw_file(bad, "x"),
        raw_file("Harmoloom.vst3/Contents/PkgInfo", "BNDL"),
    };
    entries[2].utf8_flag = c.flag;
    const auto out = dir / "out";
    fs::remove_all(out);
    auto r = run_command({kDitto, "-xk", write_zip(dir, raw_zip(entries)).string(), out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    std::vector<fs::path> written;
    for (const auto& p : tree(out / "Harmoloom.vst3")) written.push_back(fs::relative(p, out));
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<fs::path>{"Harmoloom.vst3/Contents",
                                              "Harmoloom.vst3/Contents/Info.plist"}));
  }
}

// A damaged entry fails the unpack with the entry's name, whatever its method; before, a CRC
// mismatch or a short entry came back as a warning and the damaged file was kept as good.
TEST(DittoUnpack, DamagedOrEncryptedEntriesFailNamingTheEntry) {
  TempDir dir;
  const auto src = dir / "src";
  std::string text;
  for (int i = 0; i < 30000; ++i) text += std::to_string(i) + " ";
  fs::create_directories(src / "b.vst3");
  write_file(src / "b.vst3/f", text);
  const std::string name = "b.vst3/f";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    void (*damage)(std::vector<std::uint8_t>&, const std::string&);
    std::string error;
  } cases[] = {
      {"stored, wrong CRC", {"-mm=Copy"}, damage_crc, "ditto: b.vst3/f: ZIP bad CRC: 0x"},
      {"Deflate, damaged data", {"-mm=Deflate"}, damage_data, "ditto: b.vst3/f: ZIP "},
      {"Deflate64, wrong CRC",
       {"-mm=Deflate64"},
       damage_crc,
       "ditto: b.vst3/f: ZIP Deflate64 data is damaged"},
      {"Deflate64, damaged data",
       {"-mm=Deflate64"},
       damage_data,
       "ditto: b.vst3/f: ZIP Deflate64 data is damaged"},
      {"Deflate64, encrypted",
       {"-mm=Deflate64", "-pSecret", "-mem=ZipCrypto"},
       nullptr,
       "ditto: b.vst3/f: Passphrase required for this entry\n"},
      {"Deflate, encrypted",
       {"-mm=Deflate", "-pSecret", "-mem=ZipCrypto"},
       nullptr,
       "ditto: b.vst3/f: Passphrase required for this entry\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto zip = seven_zip(src, {"b.vst3"}, c.options);
    if (c.damage) c.damage(zip, name);
    const auto out = dir / "out";
    fs::remove_all(out);
    auto r = run_command({kDitto, "-xk", write_zip(dir, zip).string(), out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(DittoUnpack, RefusesEntriesLandingOutsideTheDestination) {
  TempDir dir;
  const auto outside = dir / "outside";
  fs::create_directories(outside);
  write_file(outside / "victim", "original");
  const std::string tag = apple_double({{"com.apple.quarantine", value("planted")}});
  auto truncated = harmoloom::embedded_payload();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> zip;
  } cases[] = {
      {"climbing entry", make_zip({{"../outside/evil", ZipEntry::kFile, "x"}})},
      {"absolute entry", make_zip({{(outside / "evil").string(), ZipEntry::kFile, "x"}})},
      {"write through a link leading out",
       make_zip({{"out", ZipEntry::kLink, "../outside"}, {"out/evil", ZipEntry::kFile, "x"}})},
      {"companion through a link leading out",
       make_zip({{"out", ZipEntry::kLink, "../outside"}, {"out/._victim", ZipEntry::kFile, tag}})},
      {"truncated archive", {truncated.begin(), truncated.begin() + truncated.size() / 2}},
      {"not an archive", value("just some text, no zip")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = dir / "out";
    const auto archive = write_zip(dir, c.zip);
    auto r = run_command({kDitto, "-xk", archive.string(), out.string()});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.err.starts_with("ditto: ")) << r.err;
    EXPECT_FALSE(fs::exists(outside / "evil"));
    EXPECT_FALSE(fs::exists(outside / "._victim"));
    EXPECT_FALSE(get_xattr(outside / "victim", "com.apple.quarantine"));
    EXPECT_EQ(read_file(outside / "victim"), "original");
    fs::remove_all(out);
  }
  auto r = run_command({kDitto, "-xk", (dir / "no-such.zip").string(), (dir / "out").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("ditto: ")) << r.err;
}

TEST(DittoCopy, KeepsModesTimesLinksAndAttributes) {
  TempDir dir;
  const auto src = dir / "src";
  fs::create_directories(src / "Contents/MacOS");
  write_file(src / "Contents/MacOS/Harmoloom", std::string(300000, 'h'));
  write_file(src / "Contents/private", "p");
  fs::create_symlink("MacOS/Harmoloom", src / "Contents/link");
  chmod((src / "Contents/MacOS/Harmoloom").c_str(), 0755);
  chmod((src / "Contents/private").c_str(), 0600);
  set_xattr(src, "com.apple.FinderInfo", std::string(32, '\1'));
  set_xattr(src / "Contents/MacOS/Harmoloom", "com.apple.quarantine", "q");
  set_xattr(src / "Contents/private", "com.apple.ResourceFork", std::string("\0fork", 5));
  chmod((src / "Contents").c_str(), 0550);  // read-only folder: filled before its mode is set
  const timespec times[2] = {{1600000000, 123}, {1600000000, 456789}};
  for (const char* p :
       {"Contents/MacOS/Harmoloom", "Contents/private", "Contents/MacOS", "Contents", ""}) {
    utimensat(AT_FDCWD, (src / p).c_str(), times, 0);
  }
  utimensat(AT_FDCWD, (src / "Contents/link").c_str(), times, AT_SYMLINK_NOFOLLOW);

  // The destination's parents are made, an existing destination is merged into, and a source
  // given through a link is followed.
  const auto dst = dir / "a/b/dst";
  fs::create_directories(dst);
  write_file(dst / "older", "stays");
  fs::create_symlink(src, dir / "src-link");
  auto r = run_command({kDitto, "--rsrc", "--extattr", (dir / "src-link").string(), dst.string()});
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_EQ(read_file(dst / "older"), "stays");
  EXPECT_EQ(read_file(dst / "Contents/MacOS/Harmoloom"), std::string(300000, 'h'));
  EXPECT_EQ(mode_of(dst / "Contents/MacOS/Harmoloom") & 07777, 0755u);
  EXPECT_EQ(mode_of(dst / "Contents/private") & 07777, 0600u);
  EXPECT_EQ(mode_of(dst / "Contents") & 07777, 0550u);
  EXPECT_TRUE(S_ISLNK(mode_of(dst / "Contents/link")));
  EXPECT_EQ(fs::read_symlink(dst / "Contents/link"), "MacOS/Harmoloom");
  EXPECT_EQ(get_xattr(dst, "com.apple.FinderInfo"), std::string(32, '\1'));
  EXPECT_EQ(get_xattr(dst / "Contents/MacOS/Harmoloom", "com.apple.quarantine"), "q");
  EXPECT_EQ(get_xattr(dst / "Contents/private", "com.apple.ResourceFork"),
            std::string("\0fork", 5));
  for (const char* p :
       {"Contents/MacOS/Harmoloom", "Contents/private", "Contents", "Contents/link"}) {
    SCOPED_TRACE(p);
    struct stat st;
    ASSERT_EQ(lstat((dst / p).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 456789);
  }
}

TEST(DittoCopy, MissingSourceIsReported) {
  TempDir dir;
  const auto missing = (dir / "nothing").string();
  auto r = run_command({kDitto, "--rsrc", "--extattr", missing, (dir / "dst").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ditto: Cannot get the real path for source '" + missing + "'\n");
  EXPECT_FALSE(fs::exists(dir / "dst"));
}

TEST(DittoUnpack, LargeArchivesUnpackAsOnePassWould) {
  TempDir dir;
  const time_t mtime = 1650000000;
  const std::string big_a = noise(1 << 20, 1), big_b = noise(1 << 20, 2), big_c = noise(1 << 20, 3);
  const auto tag = [](const char* v) { return apple_double({{"com.apple.quarantine", value(v)}}); };
  // Items of one folder are spread through the archive, between those of the others.
  write_zip_file(dir / "archive.zip",
                 {
                     {"A.bundle/", ZipEntry::kFolder, "", 0755},
                     {"A.bundle/Contents/", ZipEntry::kFolder, "", 0555},
                     {"A.bundle/Contents/big", ZipEntry::kFile, big_a, 0755},
                     {"A.bundle/Contents/same", ZipEntry::kFile, "first"},
                     {"B.bundle/Contents/big", ZipEntry::kFile, big_b},
                     {"C.bundle/big", ZipEntry::kFile, big_c, 0600},
                     {"A.bundle/Contents/same", ZipEntry::kFile, "second"},
                     {"B.bundle/Contents/link", ZipEntry::kLink, "big"},
                     {"C.bundle/._big", ZipEntry::kFile, tag("c")},
                     {"__MACOSX/A.bundle/Contents/._big", ZipEntry::kFile, tag("a")},
                     {"__MACOSX/B.bundle/._Contents", ZipEntry::kFile, tag("b")},
                     {"C.bundle/._nothing", ZipEntry::kFile, tag("n")},
                     {"A.bundle/Contents/late", ZipEntry::kFile, "written last"},
                 },
                 mtime);
  ASSERT_GT(fs::file_size(dir / "archive.zip"), 3u << 20);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto out = dir / "out";
    auto r = run_command({kDitto, "-xk", (dir / "archive.zip").string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(out / "A.bundle/Contents/big"), big_a);
    EXPECT_EQ(read_file(out / "B.bundle/Contents/big"), big_b);
    EXPECT_EQ(read_file(out / "C.bundle/big"), big_c);
    EXPECT_EQ(read_file(out / "A.bundle/Contents/same"), "second");
    EXPECT_EQ(read_file(out / "A.bundle/Contents/late"), "written last");
    EXPECT_EQ(fs::read_symlink(out / "B.bundle/Contents/link"), "big");
    EXPECT_EQ(read_file(out / "C.bundle/._nothing"), tag("n"));
    EXPECT_FALSE(fs::exists(out / "C.bundle/._big"));
    EXPECT_FALSE(fs::exists(out / "__MACOSX"));
    EXPECT_EQ(get_xattr(out / "A.bundle/Contents/big", "com.apple.quarantine"), "a");
    EXPECT_EQ(get_xattr(out / "B.bundle/Contents", "com.apple.quarantine"), "b");
    EXPECT_EQ(get_xattr(out / "C.bundle/big", "com.apple.quarantine"), "c");
    const struct {
      const char* path;
      mode_t mode;
    } items[] = {{"A.bundle", 0755},
                 {"A.bundle/Contents", 0555},
                 {"A.bundle/Contents/big", 0755},
                 {"A.bundle/Contents/late", 0644},
                 {"C.bundle/big", 0600}};
    for (const auto& item : items) {
      SCOPED_TRACE(item.path);
      struct stat st;
      ASSERT_EQ(lstat((out / item.path).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, item.mode);
      EXPECT_EQ(st.st_mtim.tv_sec, mtime);
    }
    fs::remove_all(out);
  }
}

TEST(DittoUnpack, LargeArchivesReportTheFirstFailureInArchiveOrder) {
  TempDir dir;
  const auto outside = dir / "outside";
  fs::create_directories(outside);
  write_zip_file(dir / "archive.zip",
                 {
                     {"A/big", ZipEntry::kFile, noise(1 << 20, 4)},
                     {"B/big", ZipEntry::kFile, noise(1 << 20, 5)},
                     {"C/big", ZipEntry::kFile, noise(1 << 20, 6)},
                     {"B/../../outside/climbed", ZipEntry::kFile, "x"},
                     {"A/out", ZipEntry::kLink, "../../outside"},
                     {"A/out/through-link", ZipEntry::kFile, "x"},
                     {"C/../../outside/later", ZipEntry::kFile, "x"},
                 },
                 1650000000);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto out = dir / "out";
    auto r = run_command({kDitto, "-xk", (dir / "archive.zip").string(), out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("ditto: B/../../outside/climbed: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(fs::is_empty(outside));
    fs::remove_all(out);
  }
}
