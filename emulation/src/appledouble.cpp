#include "emulation/appledouble.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace emulation::appledouble {

namespace {

constexpr std::uint32_t kEntryResourceFork = 2;
constexpr std::uint32_t kEntryFinderInfo = 9;
constexpr std::uint32_t kAttrMagic = 0x41545452;  // "ATTR"
constexpr std::size_t kHeaderSize = 26;
constexpr std::size_t kDescriptorSize = 12;
constexpr std::size_t kFinderInfoSize = 32;
// Finder info, 2 bytes of padding, then the ATTR header.
constexpr std::size_t kAttrHeaderOffsetInEntry = kFinderInfoSize + 2;
constexpr std::size_t kAttrHeaderSize = 36;
constexpr std::size_t kAttrEntryFixedSize = 11;
constexpr std::size_t kMaxNameLength = 128;

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 24);
  out[at + 1] = static_cast<std::uint8_t>(v >> 16);
  out[at + 2] = static_cast<std::uint8_t>(v >> 8);
  out[at + 3] = static_cast<std::uint8_t>(v);
}
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}

// Whether [offset, offset + length) lies inside a block of `size` bytes, without overflow.
bool in_bounds(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

std::size_t round_up4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

platform::Result<std::vector<Attribute>> parse_attr_block(std::span<const std::uint8_t> bytes,
                                                          std::size_t entry_offset,
                                                          std::size_t entry_length) {
  const std::size_t header = entry_offset + kAttrHeaderOffsetInEntry;
  const std::size_t entry_end = entry_offset + entry_length;
  const std::uint16_t count = get16(bytes, header + 34);
  std::vector<Attribute> attributes;
  attributes.reserve(count);
  std::size_t at = header + kAttrHeaderSize;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (!in_bounds(at, kAttrEntryFixedSize, entry_end))
      return platform::Failure("attribute entry out of bounds");
    const std::uint32_t value_offset = get32(bytes, at);
    const std::uint32_t value_length = get32(bytes, at + 4);
    const std::size_t name_length = bytes[at + 10];
    if (name_length < 2 || name_length > kMaxNameLength)
      return platform::Failure("bad attribute name length");
    if (!in_bounds(at + kAttrEntryFixedSize, name_length, entry_end)) {
      return platform::Failure("attribute name out of bounds");
    }
    const auto* name_start = bytes.data() + at + kAttrEntryFixedSize;
    if (name_start[name_length - 1] != 0) return platform::Failure("attribute name without NUL");
    if (std::memchr(name_start, 0, name_length - 1) != nullptr) {
      return platform::Failure("attribute name with an inner NUL");
    }
    if (!in_bounds(value_offset, value_length, bytes.size())) {
      return platform::Failure("attribute value out of bounds");
    }
    Attribute attribute;
    attribute.name.assign(reinterpret_cast<const char*>(name_start), name_length - 1);
    attribute.value.assign(bytes.begin() + value_offset,
                           bytes.begin() + value_offset + value_length);
    attributes.push_back(std::move(attribute));
    at += round_up4(kAttrEntryFixedSize + name_length);
  }
  return attributes;
}

}  // namespace

bool has_signature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 8 && get32(bytes, 0) == kMagic && get32(bytes, 4) == kVersion;
}

platform::Result<Metadata> parse(std::span<const std::uint8_t> bytes) {
  if (!has_signature(bytes)) return platform::Failure("not an AppleDouble file");
  if (bytes.size() < kHeaderSize) return platform::Failure("truncated header");
  const std::uint16_t count = get16(bytes, 24);
  if (!in_bounds(kHeaderSize, std::uint64_t{count} * kDescriptorSize, bytes.size())) {
    return platform::Failure("truncated entry table");
  }
  Metadata metadata;
  bool seen_finder_info = false;
  bool seen_resource_fork = false;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t d = kHeaderSize + std::size_t{i} * kDescriptorSize;
    const std::uint32_t id = get32(bytes, d);
    const std::uint32_t offset = get32(bytes, d + 4);
    const std::uint32_t length = get32(bytes, d + 8);
    if (!in_bounds(offset, length, bytes.size())) return platform::Failure("entry out of bounds");
    if (id == kEntryFinderInfo) {
      if (seen_finder_info) return platform::Failure("two Finder info entries");
      seen_finder_info = true;
      std::copy_n(bytes.begin() + offset, std::min<std::size_t>(length, kFinderInfoSize),
                  metadata.finder_info.begin());
      if (length >= kAttrHeaderOffsetInEntry + kAttrHeaderSize &&
          get32(bytes, offset + kAttrHeaderOffsetInEntry) == kAttrMagic) {
        auto attributes = parse_attr_block(bytes, offset, length);
        if (!attributes) return platform::Failure(attributes.error());
        metadata.attributes = std::move(*attributes);
      }
    } else if (id == kEntryResourceFork) {
      if (seen_resource_fork) return platform::Failure("two resource fork entries");
      seen_resource_fork = true;
      metadata.resource_fork.assign(bytes.begin() + offset, bytes.begin() + offset + length);
    }
  }
  return metadata;
}

std::vector<std::uint8_t> write(const Metadata& metadata) {
  constexpr std::size_t finder_offset = kHeaderSize + 2 * kDescriptorSize;   // 50
  const std::size_t attr_header = finder_offset + kAttrHeaderOffsetInEntry;  // 84
  std::size_t entries_size = 0;
  std::size_t values_size = 0;
  for (const auto& a : metadata.attributes) {
    entries_size += round_up4(kAttrEntryFixedSize + std::min(a.name.size() + 1, kMaxNameLength));
    values_size += a.value.size();
  }
  const std::size_t data_start = attr_header + kAttrHeaderSize + entries_size;
  const std::size_t total = data_start + values_size;
  std::vector<std::uint8_t> out(total + metadata.resource_fork.size(), 0);

  put32(out, 0, kMagic);
  put32(out, 4, kVersion);
  std::memcpy(out.data() + 8, "Mac OS X        ", 16);
  put16(out, 24, 2);
  put32(out, 26, kEntryFinderInfo);
  put32(out, 30, static_cast<std::uint32_t>(finder_offset));
  put32(out, 34, static_cast<std::uint32_t>(total - finder_offset));
  put32(out, 38, kEntryResourceFork);
  put32(out, 42, static_cast<std::uint32_t>(total));
  put32(out, 46, static_cast<std::uint32_t>(metadata.resource_fork.size()));
  std::copy(metadata.finder_info.begin(), metadata.finder_info.end(), out.begin() + finder_offset);

  put32(out, attr_header, kAttrMagic);
  put32(out, attr_header + 8, static_cast<std::uint32_t>(total));
  put32(out, attr_header + 12, static_cast<std::uint32_t>(data_start));
  put32(out, attr_header + 16, static_cast<std::uint32_t>(values_size));
  put16(out, attr_header + 34, static_cast<std::uint16_t>(metadata.attributes.size()));

  std::size_t entry = attr_header + kAttrHeaderSize;
  std::size_t value = data_start;
  for (const auto& a : metadata.attributes) {
    // Names longer than the format allows are cut; macOS itself refuses such names.
    const std::size_t name_length = std::min(a.name.size() + 1, kMaxNameLength);
    put32(out, entry, static_cast<std::uint32_t>(value));
    put32(out, entry + 4, static_cast<std::uint32_t>(a.value.size()));
    out[entry + 10] = static_cast<std::uint8_t>(name_length);
    std::memcpy(out.data() + entry + kAttrEntryFixedSize, a.name.data(), name_length - 1);
    std::copy(a.value.begin(), a.value.end(), out.begin() + value);
    entry += round_up4(kAttrEntryFixedSize + name_length);
    value += a.value.size();
  }
  std::copy(metadata.resource_fork.begin(), metadata.resource_fork.end(), out.begin() + total);
  return out;
}

std::vector<Attribute> to_attributes(const Metadata& metadata) {
  std::vector<Attribute> attributes;
  const bool has_finder_info = std::any_of(metadata.finder_info.begin(), metadata.finder_info.end(),
                                           [](auto b) { return b != 0; });
  if (has_finder_info) {
    attributes.push_back(
        {kFinderInfoName, {metadata.finder_info.begin(), metadata.finder_info.end()}});
  }
  if (!metadata.resource_fork.empty())
    attributes.push_back({kResourceForkName, metadata.resource_fork});
  for (const auto& a : metadata.attributes) {
    if (a.name != kFinderInfoName && a.name != kResourceForkName) attributes.push_back(a);
  }
  return attributes;
}

Metadata from_attributes(std::vector<Attribute> attributes) {
  Metadata metadata;
  for (auto& a : attributes) {
    if (a.name == kFinderInfoName) {
      std::copy_n(a.value.begin(), std::min(a.value.size(), kFinderInfoSize),
                  metadata.finder_info.begin());
    } else if (a.name == kResourceForkName) {
      metadata.resource_fork = std::move(a.value);
    } else {
      metadata.attributes.push_back(std::move(a));
    }
  }
  return metadata;
}

}  // namespace emulation::appledouble
