// A bundle's version: comparing versions, and reading CFBundleShortVersionString from Info.plist
// files in both forms, damaged and missing ones included. The binary files are written with
// libplist here, so this file is Linux-only.
#include "engine/bundle_version.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <compare>
#include <filesystem>
#include <optional>
#include <string>

#include "test_support.hpp"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Gives the order as a word, so that a failed comparison prints something readable.
const char* name_of(std::strong_ordering order) {
  return order < 0 ? "less" : order > 0 ? "greater" : "equal";
}

// The body goes in as it is, without escaping, so a case can put any element at the top, an array
// included.
std::string xml_plist(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
)" + body +
         "\n</plist>\n";
}

// Takes the whole element and not just its text, so a case can give the key an integer or an empty
// string.
std::string xml_dict(const std::string& version_value) {
  return xml_plist(
      "<dict>\n\t<key>CFBundleIdentifier</key>\n\t<string>com.example.x</string>\n"
      "\t<key>CFBundleShortVersionString</key>\n\t" +
      version_value + "\n</dict>");
}

// A dictionary in the binary form, as Apple's tools write Info.plist files too.
std::string binary_plist(const std::optional<std::string>& version) {
  // The dictionary takes over each node put into it, so freeing the dictionary at the end frees
  // them all.
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.example.x"));
  // Present even when the version is left out: a reader that fell back to this key would fail the
  // case without the key.
  plist_dict_set_item(dict, "CFBundleVersion", plist_new_uint(42));
  if (version)
    plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(version->c_str()));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &bytes, &length);
  // Copied with its length, since the binary form contains NUL bytes, and before libplist's buffer
  // is freed.
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(dict);
  return out;
}

}  // namespace

TEST(CompareVersions, PartByPartAsNumbersThenText) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  };
  const Case cases[] = {
      {"1.0.1", "1.0.1", std::strong_ordering::equal},
      {"1.0.10", "1.0.9", std::strong_ordering::greater},
      {"1.2", "1.2.0", std::strong_ordering::equal},
      {"1.2", "1.2.0.0", std::strong_ordering::equal},
      {"1.2", "1.2.1", std::strong_ordering::less},
      {"2", "10", std::strong_ordering::less},
      {"1.01", "1.1", std::strong_ordering::equal},
      {"1.0.1", "1.1", std::strong_ordering::less},
      {"1.2.3.4", "1.2.3", std::strong_ordering::greater},
      // Letters after a part's number come after that number, compared as text.
      {"1.0b", "1.0", std::strong_ordering::greater},
      {"1.0a", "1.0b", std::strong_ordering::less},
      {"1.0b2", "1.1", std::strong_ordering::less},
      {"1.0b2", "1.0b10", std::strong_ordering::greater},
      {"1.beta", "1.0", std::strong_ordering::greater},
      // Numbers longer than any integer type.
      {"1.99999999999999999999999", "1.99999999999999999999998", std::strong_ordering::greater},
      {"1.00000000000000000000002", "1.2", std::strong_ordering::equal},
      {" 1.2\n", "1.2", std::strong_ordering::equal},
      {"", "0", std::strong_ordering::equal},
      {"1.", "1", std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " against " + c.b);
    EXPECT_STREQ(name_of(harmoloom::compare_versions(c.a, c.b)), name_of(c.expected));
    // The other way round, the other answer.
    EXPECT_STREQ(name_of(harmoloom::compare_versions(c.b, c.a)), name_of(0 <=> c.expected));
  }
}

TEST(BundleVersion, ReadsBothFormsAndCallsEverythingElseUnknown) {
  TempDir dir;
  struct Case {
    const char* name;
    // The Info.plist's bytes; nothing: no file at all.
    std::optional<std::string> info_plist;
    std::optional<std::string> expected;
  };
  std::string damaged_binary = binary_plist("2.0.3");
  // The binary form ends in a trailer that tells where its objects are, so cutting off the second
  // half removes it while the signature at the start stays.
  damaged_binary.resize(damaged_binary.size() / 2);
  // Keeps its length and its signature; a single byte within the 32-byte trailer at the end is
  // changed, so the reader has to check what the trailer says.
  std::string flipped_binary = binary_plist("2.0.3");
  flipped_binary[flipped_binary.size() - 9] = '\x7f';  // the offset table's place, wrong
  // Cutting the XML at 200 bytes ends it inside the first key's element, before the version. The
  // random bytes need their explicit length, because they begin with a NUL that would otherwise
  // end the string at once.
  const Case cases[] = {
      {"XML", xml_dict("<string>1.0.1</string>"), "1.0.1"},
      {"binary", binary_plist("2.0.3"), "2.0.3"},
      {"text kept as written", xml_dict("<string>1.2 (beta)</string>"), "1.2 (beta)"},
      {"XML without the key",
       xml_plist("<dict><key>CFBundleVersion</key><string>9</string></dict>"), std::nullopt},
      {"binary without the key", binary_plist(std::nullopt), std::nullopt},
      {"the key holds a number", xml_dict("<integer>3</integer>"), std::nullopt},
      {"the key holds an empty text", xml_dict("<string></string>"), std::nullopt},
      {"the top is an array", xml_plist("<array><string>1.0</string></array>"), std::nullopt},
      {"XML cut short", xml_dict("<string>1.0.1</string>").substr(0, 200), std::nullopt},
      {"XML that is not a plist", std::string("<html><body>1.0</body></html>"), std::nullopt},
      {"binary cut short", damaged_binary, std::nullopt},
      {"binary with a damaged trailer", flipped_binary, std::nullopt},
      {"random bytes", std::string("\x00\x13\xff\xfe garbage \x01", 15), std::nullopt},
      {"empty file", std::string(), std::nullopt},
      {"no Info.plist", std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bundle for each case, so no Info.plist is left over from the one before.
    const fs::path bundle = dir / ("case" + std::to_string(n++) + ".vst3");
    // Made for each case, so "no Info.plist" lacks only the file itself and not its folder.
    fs::create_directories(bundle / "Contents");
    if (c.info_plist) write_file(bundle / "Contents/Info.plist", *c.info_plist);
    EXPECT_EQ(harmoloom::bundle_version(bundle), c.expected);
  }

  // An Info.plist that is a folder, or far too large to be one, is not read either.
  fs::create_directories(dir / "folder.vst3/Contents/Info.plist");
  EXPECT_EQ(harmoloom::bundle_version(dir / "folder.vst3"), std::nullopt);
  fs::create_directories(dir / "large.vst3/Contents");
  // The plist in front is complete, and white space after it is allowed in XML. So it is the size,
  // over 2 MiB (2 << 20 is 2097152), that makes the answer unknown.
  write_file(dir / "large.vst3/Contents/Info.plist",
             xml_dict("<string>1.0</string>") + std::string(2 << 20, ' '));
  EXPECT_EQ(harmoloom::bundle_version(dir / "large.vst3"), std::nullopt);
  // Here the bundle itself does not exist; that too gives nullopt and not an error.
  EXPECT_EQ(harmoloom::bundle_version(dir / "no-such.vst3"), std::nullopt);
}
