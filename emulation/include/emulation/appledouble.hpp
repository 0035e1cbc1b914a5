// AppleDouble version 2 files ("._NAME"): the macOS metadata of one item (Finder info, resource
// fork, extended attributes) as macOS writes it beside the item in archives.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace emulation::appledouble {

inline constexpr std::uint32_t kMagic = 0x00051607;
inline constexpr std::uint32_t kVersion = 0x00020000;

// macOS names of the two pieces that travel as their own entries rather than as ATTR records.
inline constexpr const char* kFinderInfoName = "com.apple.FinderInfo";
inline constexpr const char* kResourceForkName = "com.apple.ResourceFork";

struct Attribute {
  std::string name;  // macOS name, e.g. "com.apple.quarantine"
  std::vector<std::uint8_t> value;
  bool operator==(const Attribute&) const = default;
};

struct Metadata {
  std::array<std::uint8_t, 32> finder_info{};
  std::vector<std::uint8_t> resource_fork;
  std::vector<Attribute> attributes;  // ATTR records, in file order
};

// True when the bytes start with the AppleDouble v2 magic and version.
bool has_signature(std::span<const std::uint8_t> bytes);

// Reads a whole AppleDouble v2 file. Fails (with a short reason) on anything out of bounds or
// malformed, so that a damaged companion is never half-applied.
platform::Result<Metadata> parse(std::span<const std::uint8_t> bytes);

// Writes the layout macOS writes: Finder info entry first (with the ATTR block), resource fork
// entry second.
std::vector<std::uint8_t> write(const Metadata& metadata);

// The item's extended attributes as the file system holds them: the ATTR records, plus Finder
// info (when not all zero) and the resource fork (when not empty) under their own names.
std::vector<Attribute> to_attributes(const Metadata& metadata);

// The reverse of to_attributes: Finder info and resource fork are taken out of the list.
Metadata from_attributes(std::vector<Attribute> attributes);

}  // namespace emulation::appledouble
