// Property lists read with CoreFoundation, the system's own reader of both forms: nothing more to
// ship with the application.
#include <CoreFoundation/CoreFoundation.h>

#include <limits>
#include <memory>
#include <type_traits>

#include "engine/bundle_version.hpp"

namespace harmoloom {

namespace {

// Reads the short version string from a property list held in memory. CfOwned releases, through
// CfRelease, the objects that the Create calls return, while the value looked up belongs to the
// dictionary and must not be released. Each step checks for null and for the expected type before
// casting, and any mismatch gives nothing.
struct CfRelease {
  void operator()(CFTypeRef object) const { CFRelease(object); }
};
template <class T>
using CfOwned = std::unique_ptr<std::remove_pointer_t<T>, CfRelease>;

}  // namespace

std::optional<std::string> short_version_in_plist(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<CFIndex>::max()))
    return std::nullopt;
  // The bytes are only borrowed for the parse.
  const CfOwned<CFDataRef> data(CFDataCreateWithBytesNoCopy(
      kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()), kCFAllocatorNull));
  if (!data) return std::nullopt;
  const CfOwned<CFPropertyListRef> root(CFPropertyListCreateWithData(
      kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
  if (!root || CFGetTypeID(root.get()) != CFDictionaryGetTypeID()) return std::nullopt;
  const auto value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(root.get()),
                                          CFSTR("CFBundleShortVersionString"));
  if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
  const auto text = static_cast<CFStringRef>(value);
  const CFIndex length = CFStringGetLength(text);
  if (length == 0) return std::nullopt;
  // The length counts UTF-16 units, not bytes, so the buffer takes the worst case for UTF-8 plus
  // one byte for the terminator.
  const CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<std::size_t>(capacity), '\0');
  if (!CFStringGetCString(text, out.data(), capacity, kCFStringEncodingUTF8)) return std::nullopt;
  // Cuts the buffer to the text really written: "1.2.0" leaves 5 bytes, whatever the capacity was.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

}  // namespace harmoloom
