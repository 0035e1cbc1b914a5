// The application's icon as the build makes it: an icon file holding an image at each size macOS
// picks from (Finder's lists to the Dock on a high-resolution display), each image as large as
// its slot says. A Mac's iconutil and Debian's png2icns lay the file out differently (ARGB and PNG
// types behind a table of contents; run-length types with masks), so the reading takes both, and
// is tried on files laid out as iconutil lays them out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "test_paths.hpp"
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

std::string big_endian_bytes(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 3; i >= 0; --i, value >>= 8)
    out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
  return out;
}

// Pixels across of each image type (Apple's icon file format): the older run-length types and
// their masks, the ARGB ones, and the PNG or JPEG 2000 ones (ic11 to ic14 and ic10 hold a size in
// points at twice the pixels).
const std::map<std::string, int> kImageSizes = {
    {"is32", 16},  {"s8mk", 16},  {"il32", 32},  {"l8mk", 32},  {"ih32", 48},   {"h8mk", 48},
    {"it32", 128}, {"t8mk", 128}, {"ic04", 16},  {"ic05", 32},  {"icp4", 16},   {"icp5", 32},
    {"icp6", 64},  {"ic07", 128}, {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}, {"ic11", 32},
    {"ic12", 64},  {"ic13", 256}, {"ic14", 512},
};

// 16 to 512 points, and each at twice the pixels. 64 pixels are left out: Debian's writer has no
// slot for them (a Mac's iconutil writes them), and macOS then scales another.
constexpr int kRequiredSizes[] = {16, 32, 128, 256, 512, 1024};

// The width and height an image's own header gives, for PNG and JPEG 2000 data; nullopt for the
// run-length and ARGB types, whose size only their type and pixel count tell.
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

// The bytes Apple's run-length coding (the one of it32 and of ARGB images) unpacks to: a control
// byte below 0x80 copies that many plus one bytes; one from 0x80 repeats the next byte that many
// less 125 times. nullopt when a run overruns the data.
std::optional<std::size_t> unpacked_length(std::string_view packed) {
  std::size_t length = 0;
  for (std::size_t at = 0; at < packed.size();) {
    const auto control = static_cast<unsigned char>(packed[at++]);
    if (control < 0x80) {
      if (at + control + 1 > packed.size()) return std::nullopt;
      at += control + 1u;
      length += control + 1u;
    } else {
      if (at >= packed.size()) return std::nullopt;
      ++at;
      length += control - 125u;
    }
  }
  return length;
}

// What is wrong with an icon file, in reading order; empty when macOS finds every size it wants.
std::vector<std::string> icon_file_problems(const std::string& file) {
  std::vector<std::string> problems;
  if (file.size() < 8 || file.compare(0, 4, "icns") != 0) return {"not an icon file"};
  if (big_endian(file, 4) != file.size())
    problems.push_back("the header's length is not the file's");

  std::vector<std::pair<std::string, std::uint32_t>> entries, contents;
  std::set<int> sizes;
  std::size_t at = 8;
  while (at < file.size()) {
    if (at + 8 > file.size()) {
      problems.push_back("an entry's header runs past the end");
      break;
    }
    const std::string type = file.substr(at, 4);
    const std::uint32_t length = big_endian(file, at + 4);
    if (length < 8 || at + length > file.size()) {
      problems.push_back(type + " runs past the end");
      break;
    }
    const std::string data = file.substr(at + 8, length - 8);
    at += length;
    entries.emplace_back(type, length);
    if (type == "TOC ") {
      for (std::size_t i = 0; i + 8 <= data.size(); i += 8)
        contents.emplace_back(data.substr(i, 4), big_endian(data, i + 4));
      continue;
    }
    const auto known = kImageSizes.find(type);
    if (known == kImageSizes.end()) continue;  // a name, a version, ...
    const auto pixels = static_cast<std::uint32_t>(known->second);
    if (data.empty()) {
      problems.push_back(type + " is empty");
      continue;
    }
    if (const auto header = image_header_size(data)) {
      if (header->first != pixels || header->second != pixels)
        problems.push_back(type + " holds a " + std::to_string(header->first) + "x" +
                           std::to_string(header->second) + " image, not " +
                           std::to_string(pixels) + "x" + std::to_string(pixels));
    } else if (data.starts_with("ARGB")) {
      // Four planes (alpha, red, green, blue) of one byte a pixel.
      const auto unpacked = unpacked_length(std::string_view(data).substr(4));
      if (unpacked != std::size_t{pixels} * pixels * 4)
        problems.push_back(type + "'s ARGB data is not " + std::to_string(pixels) + "x" +
                           std::to_string(pixels) + " pixels");
    }
    sizes.insert(known->second);
  }
  // iconutil puts a table of the entries after it first; it must name them as they are.
  if (!contents.empty()) {
    const std::vector listed(entries.begin() + 1, entries.end());
    if (entries.front().first != "TOC " || listed != contents)
      problems.push_back("the table of contents does not list the entries as they are");
  }
  for (const int pixels : kRequiredSizes)
    if (!sizes.contains(pixels))
      problems.push_back("no " + std::to_string(pixels) + "-pixel image");
  return problems;
}

std::string entry(const std::string& type, const std::string& data) {
  return type + big_endian_bytes(static_cast<std::uint32_t>(data.size() + 8)) + data;
}

// The start of a PNG file up to its header chunk, which is all the reading looks at.
std::string png(std::uint32_t pixels) {
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + big_endian_bytes(pixels) +
         big_endian_bytes(pixels) + std::string("\x08\x06\0\0\0", 5);
}

// An ARGB image as iconutil packs it: each plane coded on its own, here in literal runs of at most
// 128 bytes apart from one repeated run, so both kinds of run are read.
std::string argb(std::uint32_t pixels) {
  std::string out = "ARGB";
  for (int plane = 0; plane < 4; ++plane) {
    std::size_t left = std::size_t{pixels} * pixels;
    out += "\xff";  // 130 times the next byte
    out += static_cast<char>(plane * 40);
    left -= 130;
    for (; left > 0;) {
      const std::size_t run = std::min<std::size_t>(left, 128);
      out += static_cast<char>(run - 1);
      for (std::size_t i = 0; i < run; ++i) out += static_cast<char>(i);
      left -= run;
    }
  }
  return out;
}

// An icon file laid out as iconutil writes one from an .iconset of 16 to 512 points at one and two
// times: a table of contents, then the PNG types and the ARGB ones for 16 and 32 pixels.
std::string iconutil_file(const std::map<std::string, std::string>& images) {
  std::string contents, body;
  for (const auto& [type, data] : images) {
    contents += type + big_endian_bytes(static_cast<std::uint32_t>(data.size() + 8));
    body += entry(type, data);
  }
  const std::string all = entry("TOC ", contents) + body;
  return "icns" + big_endian_bytes(static_cast<std::uint32_t>(all.size() + 8)) + all;
}

std::map<std::string, std::string> iconutil_images() {
  return {{"ic04", argb(16)}, {"ic05", argb(32)},  {"ic07", png(128)}, {"ic08", png(256)},
          {"ic09", png(512)}, {"ic10", png(1024)}, {"ic11", png(32)},  {"ic12", png(64)},
          {"ic13", png(256)}, {"ic14", png(512)}};
}

}  // namespace

TEST(AppIcon, HoldsEverySizeMacosUses) {
  const fs::path icns = fs::path(HARMOLOOM_BINARY_DIR) / "AppIcon.icns";
  ASSERT_TRUE(fs::exists(icns)) << icns;
  for (const auto& problem : icon_file_problems(read_file(icns))) ADD_FAILURE() << problem;
}

TEST(AppIcon, ReadsFilesLaidOutAsIconutilWritesThem) {
  using Images = std::map<std::string, std::string>;
  const auto without = [](std::initializer_list<std::string> types) {
    Images images = iconutil_images();
    for (const auto& type : types) images.erase(type);
    return images;
  };
  const auto with = [](const std::string& type, const std::string& data) {
    Images images = iconutil_images();
    images[type] = data;
    return images;
  };
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> problems;
  };
  const std::string whole = iconutil_file(iconutil_images());
  std::string lying_contents = whole;
  lying_contents[8 + 8 + 4 + 3] ^= 1;  // the first listed entry's length
  const Case cases[] = {
      {"every size", whole, {}},
      {"no 16 pixels (ARGB)", iconutil_file(without({"ic04"})), {"no 16-pixel image"}},
      // 32 pixels also come as 16 points at twice the pixels.
      {"no ARGB 32 pixels", iconutil_file(without({"ic05"})), {}},
      {"no 32 pixels at all", iconutil_file(without({"ic05", "ic11"})), {"no 32-pixel image"}},
      {"no 1024 pixels", iconutil_file(without({"ic10"})), {"no 1024-pixel image"}},
      {"ARGB data a pixel short",
       iconutil_file(with("ic05", argb(31))),
       {"ic05's ARGB data is not 32x32 pixels"}},
      {"ARGB run past the end",
       iconutil_file(with("ic04", argb(16).substr(0, 20))),
       {"ic04's ARGB data is not 16x16 pixels"}},
      {"PNG of the wrong size",
       iconutil_file(with("ic13", png(128))),
       {"ic13 holds a 128x128 image, not 256x256"}},
      {"table of contents lies",
       lying_contents,
       {"the table of contents does not list the entries as they are"}},
      {"cut short",
       whole.substr(0, whole.size() - 5),
       {"the header's length is not the file's", "ic14 runs past the end",
        "the table of contents does not list the entries as they are"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(icon_file_problems(c.file), c.problems);
  }
}
