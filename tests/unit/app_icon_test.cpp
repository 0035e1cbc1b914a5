// The application's icon as the build makes it: an icon file holding an image at each size macOS
// picks from (Finder's lists to the Dock on a high-resolution display), each image as large as
// its slot says.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "test_support.hpp"

namespace fs = std::filesystem;
using testing_support::read_file;

namespace {

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Pixels across of each image type (Apple's icon file format): the older run-length types and
// their masks, and the PNG or JPEG 2000 ones (ic10 to ic14 hold a size in points at twice the
// pixels).
const std::map<std::string, int> kImageSizes = {
    {"is32", 16}, {"s8mk", 16},  {"il32", 32},  {"l8mk", 32},  {"ih32", 48},
    {"h8mk", 48}, {"it32", 128}, {"t8mk", 128}, {"icp4", 16},  {"icp5", 32},
    {"icp6", 64}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512}, {"ic10", 1024},
    {"ic11", 32}, {"ic12", 64},  {"ic13", 256}, {"ic14", 512},
};

// The width and height an image's own header gives, for PNG and JPEG 2000 data; nullopt for the
// run-length types, whose size only their type tells.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_header_size(const std::string& data) {
  if (data.starts_with("\x89PNG\r\n\x1a\n") && data.size() >= 24)
    return std::pair{big_endian(data, 16), big_endian(data, 20)};
  if (data.size() >= 12 && data.compare(4, 4, "jP  ") == 0) {
    const auto at = data.find("ihdr");
    if (at != std::string::npos && at + 12 <= data.size())
      return std::pair{big_endian(data, at + 8), big_endian(data, at + 4)};  // height first
  }
  return std::nullopt;
}

}  // namespace

TEST(AppIcon, HoldsEverySizeMacosUses) {
  const fs::path icns = fs::path(HARMOLOOM_BINARY_DIR) / "AppIcon.icns";
  ASSERT_TRUE(fs::exists(icns)) << icns;
  const std::string file = read_file(icns);
  ASSERT_GE(file.size(), 8u);
  ASSERT_EQ(file.substr(0, 4), "icns");
  ASSERT_EQ(big_endian(file, 4), file.size());  // the header's length is the file's

  std::set<int> sizes;
  std::size_t at = 8;
  while (at < file.size()) {
    ASSERT_LE(at + 8, file.size()) << "an entry's header runs past the end, at " << at;
    const std::string type = file.substr(at, 4);
    const std::uint32_t length = big_endian(file, at + 4);
    ASSERT_GE(length, 8u) << type;
    ASSERT_LE(at + length, file.size()) << type << " runs past the end";
    const std::string data = file.substr(at + 8, length - 8);
    at += length;
    const auto known = kImageSizes.find(type);
    if (known == kImageSizes.end()) continue;  // a table of contents, a name, ...
    SCOPED_TRACE(type);
    EXPECT_FALSE(data.empty());
    if (const auto header = image_header_size(data)) {
      EXPECT_EQ(header->first, static_cast<std::uint32_t>(known->second));
      EXPECT_EQ(header->second, static_cast<std::uint32_t>(known->second));
    }
    sizes.insert(known->second);
  }
  EXPECT_EQ(at, file.size());
  // 16 to 512 points, and each at twice the pixels. 64 pixels are left out: Debian's writer has no
  // slot for them (a Mac's iconutil writes them), and macOS then scales another.
  for (const int pixels : {16, 32, 128, 256, 512, 1024})
    EXPECT_TRUE(sizes.contains(pixels)) << "no " << pixels << "-pixel image";
}
