// A bundle's version as its Info.plist states it (CFBundleShortVersionString), and how two
// versions compare.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace harmoloom {

// CFBundleShortVersionString of a property list in XML or binary form; nothing when the bytes
// are no property list, its top is no dictionary, or the key is missing, empty or not a string.
// Each system reads property lists with its own library (see the platform files).
std::optional<std::string> short_version_in_plist(std::span<const std::uint8_t> bytes);

// The version of the bundle at `bundle` (its Contents/Info.plist); nothing when the file is
// missing, unreadable, too large to be an Info.plist, or says no version. Never a failure: a
// version that cannot be read is unknown.
std::optional<std::string> bundle_version(const std::filesystem::path& bundle);

// Compares two versions part by part (parts separated by "."), each part as a number first
// ("10" > "9") and then, when the numbers are equal, by what follows its digits, as text ("2b" >
// "2", "2b" < "2c"). A missing part is "0", so "1.2" equals "1.2.0". Blanks around a version are
// ignored.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace harmoloom
