// Property lists read with libplist, which reads the XML and the binary form alike.
#include <plist/plist.h>

#include <limits>
#include <memory>

#include "engine/bundle_version.hpp"

namespace harmoloom {

namespace {

// Reads the short version string from a property list held in memory. PlistFree frees the parsed
// tree at every return; the value and its text belong to that tree, so the result is copied out
// first. Input that does not parse, a root that is no dictionary and a missing, non-string or
// empty value all give nothing.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};

}  // namespace

std::optional<std::string> short_version_in_plist(std::span<const std::uint8_t> bytes) {
  // libplist takes a 32-bit length, so a larger span would be cut short by the cast below.
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  plist_t parsed = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::uint32_t>(bytes.size()), &parsed);
  const std::unique_ptr<void, PlistFree> root(parsed);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  plist_t value = plist_dict_get_item(root.get(), "CFBundleShortVersionString");
  if (!value || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(value, &length);
  if (!text || length == 0) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace harmoloom
