// Reading a bundle's version from its Info.plist and comparing versions.
#include "engine/bundle_version.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/unique_fd.hpp"

namespace harmoloom {

namespace {

// An Info.plist is a few kilobytes; anything far larger is not one, and is not read into memory.
constexpr off_t kLargestInfoPlist = 1 << 20;

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Two runs of digits as numbers, however long: leading zeros dropped, then the longer is larger,
// then the first digit that differs decides.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  while (!a.empty() && a.front() == '0') a.remove_prefix(1);
  while (!b.empty() && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// One part: its leading digits as a number, then the rest as text.
std::strong_ordering compare_parts(std::string_view a, std::string_view b) {
  std::size_t da = 0, db = 0;
  while (da < a.size() && is_digit(a[da])) ++da;
  while (db < b.size() && is_digit(b[db])) ++db;
  if (auto order = compare_numbers(a.substr(0, da), b.substr(0, db)); order != 0) return order;
  return a.substr(da).compare(b.substr(db)) <=> 0;
}

// The next part of `rest`, taken off its front; "0" once it is used up.
std::string_view next_part(std::string_view& rest, bool& used_up) {
  if (used_up) return "0";
  const std::size_t dot = rest.find('.');
  const std::string_view part = rest.substr(0, dot);
  if (dot == std::string_view::npos) {
    used_up = true;
  } else {
    rest.remove_prefix(dot + 1);
  }
  return part;
}

}  // namespace

std::optional<std::string> bundle_version(const std::filesystem::path& bundle) {
  const auto file = bundle / "Contents" / "Info.plist";
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestInfoPlist) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    have += static_cast<std::size_t>(n);
  }
  return short_version_in_plist(bytes);
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  a = trimmed(a);
  b = trimmed(b);
  bool a_used_up = false, b_used_up = false;
  while (!a_used_up || !b_used_up) {
    const std::string_view pa = next_part(a, a_used_up);
    const std::string_view pb = next_part(b, b_used_up);
    if (auto order = compare_parts(pa, pb); order != 0) return order;
  }
  return std::strong_ordering::equal;
}

}  // namespace harmoloom
