#include "platform/archive_names.hpp"

#include "platform/utf8.hpp"

namespace platform {

namespace {

// A UTF-8 character set over the "C" locale, made once and kept for the process's life; nothing
// when the system has none by any of these names (glibc, macOS, other Unix systems).
locale_t utf8_locale() {
  static const locale_t made = [] {
    for (const char* name : {"C.UTF-8", "UTF-8", "en_US.UTF-8"}) {
      if (locale_t made = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return made;
    }
    return static_cast<locale_t>(0);
  }();
  return made;
}

}  // namespace

Utf8ArchiveNames::Utf8ArchiveNames() {
  if (const locale_t utf8 = utf8_locale()) previous_ = uselocale(utf8);
}

Utf8ArchiveNames::~Utf8ArchiveNames() {
  if (previous_) uselocale(previous_);
}

std::optional<std::string_view> archive_name_utf8(const char* utf8, const char* stored) {
  if (utf8 && is_valid_utf8(utf8)) return std::string_view(utf8);
  if (stored && is_valid_utf8(stored)) return std::string_view(stored);
  return std::nullopt;
}

}  // namespace platform
