// AppleDouble v2: our writer against our reader, the reader against files macOS wrote, and
// damaged files refused.
#include "emulation/appledouble.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "test_paths.hpp"
#include "test_support.hpp"

namespace ad = emulation::appledouble;

namespace {

// The string_view made from a literal ends at its first NUL, so a value written this way cannot
// hold a zero byte.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The companions inside a fixture archive, by entry name.
std::map<std::string, std::vector<std::uint8_t>> companions_in(const std::string& fixture) {
  const auto zip = testing_support::read_bytes(std::string(HARMOLOOM_SOURCE_DIR) +
                                               "/tests/fixtures/macos-archives/" + fixture);
  std::map<std::string, std::vector<std::uint8_t>> found;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // EXPECT, since ASSERT does not compile in a function that returns a value. libarchive reads the
  // buffer in place, so zip must outlive the handle.
  EXPECT_EQ(archive_read_open_memory(a, zip.data(), zip.size()), ARCHIVE_OK);
  archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string name = archive_entry_pathname(e);
    // Found anywhere in the path, so companions under __MACOSX and those beside their own files
    // both count.
    if (name.find("._") == std::string::npos) continue;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(archive_entry_size(e)));
    archive_read_data(a, data.data(), data.size());
    found[name] = data;
  }
  archive_read_free(a);
  return found;
}

std::vector<std::string> names(const std::vector<ad::Attribute>& attributes) {
  std::vector<std::string> out;
  for (const auto& a : attributes) out.push_back(a.name);
  return out;
}

}  // namespace

TEST(AppleDouble, WrittenLayoutIsWhatMacOsWritesAndReadsBack) {
  ad::Metadata m;
  // One non-zero byte makes the Finder info count as present; all zeros would drop it from the
  // names checked last.
  m.finder_info[8] = 0x20;
  m.resource_fork = bytes("fork bytes");
  // Not in alphabetical order, and expected back in this order. In the format an attribute's entry
  // is 11 bytes plus the name and its NUL, rounded up to 4: here 32 stays 32, 13 becomes 16 and 42
  // becomes 44.
  m.attributes = {{"com.apple.quarantine", bytes("0081;00000000;x;")},
                  {"a", bytes("")},
                  {"com.example.longer-name.to-pad", bytes("\x01\x02\x03")}};
  const auto file = ad::write(m);
  ASSERT_TRUE(ad::has_signature(file));
  // Two entries: Finder info (9) at 50 first, resource fork (2) second, "ATTR" at 84.
  EXPECT_EQ(file[25], 2);
  // Numbers are big-endian, so these checks read a field's lowest byte. The table starts at 26
  // with 12 bytes an entry (id, offset, length): the first id ends at 29, its offset at 33, the
  // second id at 41, and the data begins at 26 + 2 * 12 = 50.
  EXPECT_EQ(file[29], 9);
  EXPECT_EQ(file[33], 50);
  EXPECT_EQ(file[41], 2);
  // 50 plus 32 bytes of Finder info plus 2 of padding.
  EXPECT_EQ(std::string(file.begin() + 84, file.begin() + 88), "ATTR");
  EXPECT_EQ(std::string(file.end() - 10, file.end()), "fork bytes");

  auto parsed = ad::parse(file);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->finder_info, m.finder_info);
  EXPECT_EQ(parsed->resource_fork, m.resource_fork);
  EXPECT_EQ(parsed->attributes, m.attributes);
  EXPECT_EQ(
      names(ad::to_attributes(*parsed)),
      (std::vector<std::string>{"com.apple.FinderInfo", "com.apple.ResourceFork",
                                "com.apple.quarantine", "a", "com.example.longer-name.to-pad"}));
}

TEST(AppleDouble, AttributesRoundTripThroughTheFileSystemForm) {
  // The order counts: to_attributes puts the Finder info and the fork before the others, so a list
  // in another order would not compare equal.
  std::vector<ad::Attribute> attributes{{"com.apple.FinderInfo", std::vector<std::uint8_t>(32, 7)},
                                        {"com.apple.ResourceFork", bytes("rsrc")},
                                        {"user.thing", bytes("v")}};
  auto parsed = ad::parse(ad::write(ad::from_attributes(attributes)));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(ad::to_attributes(*parsed), attributes);
  // All-zero Finder info and an empty fork do not become attributes.
  EXPECT_TRUE(ad::to_attributes(ad::Metadata{}).empty());
}

TEST(AppleDouble, ReadsFilesWrittenByMacOs) {
  auto finder = companions_in("test_mac_metadata_zip.zip");
  auto parsed = ad::parse(finder.at("__MACOSX/._version.txt"));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(
      names(parsed->attributes),
      (std::vector<std::string>{"com.apple.lastuseddate#PS", "com.apple.macl",
                                "com.apple.metadata:kMDItemWhereFroms", "com.apple.quarantine"}));
  EXPECT_EQ(parsed->attributes[3].value.size(), 0x18u);

  auto acl =
      ad::parse(companions_in("test_read_format_zip_mac_metadata.zip").at("__MACOSX/._file3"));
  ASSERT_TRUE(acl);
  // Stops the test on any other count, because the next checks index the first attribute.
  ASSERT_EQ(acl->attributes.size(), 1u);
  EXPECT_EQ(acl->attributes[0].name, "com.apple.acl.text");
  EXPECT_TRUE(std::string(acl->attributes[0].value.begin(), acl->attributes[0].value.end())
                  .starts_with("!#acl 1\n"));

  auto inline_pair = companions_in("test_write_disk_appledouble_zip.zip");
  auto fork = ad::parse(inline_pair.at("apple_double_dir/._test_file"));
  ASSERT_TRUE(fork);
  EXPECT_TRUE(fork->attributes.empty());
  EXPECT_EQ(fork->resource_fork, bytes("resource fork\n"));
  auto folder = ad::parse(inline_pair.at("apple_double_dir/._apple_double_dir_test"));
  ASSERT_TRUE(folder);
  EXPECT_EQ(names(folder->attributes), std::vector<std::string>{"com.apple.quarantine"});
}

TEST(AppleDouble, RefusesDamagedFiles) {
  ad::Metadata m;
  m.attributes = {{"com.apple.quarantine", bytes("q")}};
  const auto good = ad::write(m);
  // The undamaged file must parse, or the refusals below would prove nothing about the damage.
  ASSERT_TRUE(ad::parse(good));
  constexpr std::size_t kFirstAttr = 120;  // first attribute entry
  // Byte 34 is the top byte of the first entry's length, and byte 120 that of the value's offset,
  // so 0x7f there points some two billion bytes on. The name's length is at 130 and its 20
  // characters start at 131, which puts the NUL at 151. Cutting at 40 leaves 2 of the second
  // entry's 12 bytes.
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  } cases[] = {
      {"not AppleDouble", [](auto& f) { f[0] = 'P'; }},
      {"truncated inside the entry table", [](auto& f) { f.resize(40); }},
      {"truncated inside the attribute data", [](auto& f) { f.resize(f.size() - 1); }},
      {"name length below 2", [](auto& f) { f[kFirstAttr + 10] = 1; }},
      {"name length above 128", [](auto& f) { f[kFirstAttr + 10] = 200; }},
      {"name without its NUL", [](auto& f) { f[kFirstAttr + 11 + 20] = 'x'; }},
      {"value offset outside the file", [](auto& f) { f[kFirstAttr] = 0x7f; }},
      {"entry length outside the file", [](auto& f) { f[34] = 0x7f; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy, so each case carries only its own damage.
    auto file = good;
    c.damage(file);
    EXPECT_FALSE(ad::parse(file));
  }
}
