// Entry names of archives read as UTF-8, whatever the process's locale. libarchive converts a
// name it knows to be UTF-8 (the ZIP UTF-8 flag, the Unicode path field) to the locale's
// character set, and in the "C" locale of a program that sets none that fails for every
// non-ASCII name: the name is then lost. While a reader holds `Utf8ArchiveNames`, its thread's
// character set is UTF-8, so such names come through whole.
#pragma once

#include <locale.h>

#include <optional>
#include <string_view>

namespace platform {

// UTF-8 as the calling thread's character set for as long as this lives; the thread's earlier
// locale afterwards. Hold it from before an archive is opened until its last name is read:
// libarchive settles an archive's character set at its first conversion.
class Utf8ArchiveNames {
 public:
  Utf8ArchiveNames();
  ~Utf8ArchiveNames();
  Utf8ArchiveNames(const Utf8ArchiveNames&) = delete;
  Utf8ArchiveNames& operator=(const Utf8ArchiveNames&) = delete;

 private:
  locale_t previous_ = nullptr;
};

// An entry's name as UTF-8 from the two forms libarchive gives of it
// (`archive_entry_pathname_utf8`, `archive_entry_pathname`): the first, else the second when it
// is valid UTF-8 (a name stored without the flag reads as its bytes). Nothing when neither is:
// the name cannot be read, and the caller fails naming the entry's index.
std::optional<std::string_view> archive_name_utf8(const char* utf8, const char* stored);

// What the callers say of such an entry.
inline constexpr std::string_view kUnreadableArchiveName = "its name is not valid UTF-8";

}  // namespace platform
