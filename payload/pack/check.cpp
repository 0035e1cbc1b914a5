#include "check.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "packer.hpp"

namespace pack {

namespace {

constexpr const char* kBundleSuffixes[] = {".vst3", ".component", ".aaxplugin"};
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kDirectoryHeader = 0x02014b50;
constexpr std::uint16_t kZip64Extra = 0x0001;

std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Looks for any ZIP64 record: the end-of-directory locator, saturated end-of-directory fields,
// or a ZIP64 extra field in the central directory.
std::expected<void, std::string> check_no_zip64(const std::vector<std::uint8_t>& zip) {
  if (zip.size() < 22) return std::unexpected("not a ZIP archive (too short)");
  std::size_t eocd = std::string::npos;
  const std::size_t lowest = zip.size() > 22 + 65535 ? zip.size() - 22 - 65535 : 0;
  for (std::size_t at = zip.size() - 22 + 1; at-- > lowest;) {
    if (get32(zip, at) == kEndOfDirectory) {
      eocd = at;
      break;
    }
  }
  if (eocd == std::string::npos) return std::unexpected("no end-of-central-directory record");
  if (eocd >= 20 && get32(zip, eocd - 20) == kZip64Locator) return std::unexpected("it uses ZIP64 records");
  const std::uint16_t entries = get16(zip, eocd + 10);
  const std::uint32_t dir_size = get32(zip, eocd + 12);
  const std::uint32_t dir_offset = get32(zip, eocd + 16);
  if (entries == 0xffff || dir_size == 0xffffffff || dir_offset == 0xffffffff) {
    return std::unexpected("it uses ZIP64 records");
  }
  if (std::uint64_t{dir_offset} + dir_size > eocd) return std::unexpected("damaged central directory");
  std::size_t at = dir_offset;
  for (std::uint16_t i = 0; i < entries; ++i) {
    if (at + 46 > eocd || get32(zip, at) != kDirectoryHeader) return std::unexpected("damaged central directory");
    const std::size_t name_length = get16(zip, at + 28);
    const std::size_t extra_length = get16(zip, at + 30);
    const std::size_t comment_length = get16(zip, at + 32);
    std::size_t extra = at + 46 + name_length;
    const std::size_t extra_end = extra + extra_length;
    if (extra_end + comment_length > eocd) return std::unexpected("damaged central directory");
    while (extra + 4 <= extra_end) {
      if (get16(zip, extra) == kZip64Extra) return std::unexpected("it uses ZIP64 records");
      extra += 4 + get16(zip, extra + 2);
    }
    at = extra_end + comment_length;
  }
  return {};
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

std::expected<void, std::string> check_payload(const std::string& zip_path) {
  std::ifstream in(zip_path, std::ios::binary);
  if (!in) return std::unexpected("cannot open the file");
  const std::vector<std::uint8_t> zip{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (auto no_zip64 = check_no_zip64(zip); !no_zip64) return no_zip64;

  std::unique_ptr<archive, ReadDeleter> a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK) {
    return std::unexpected(std::string("not a readable ZIP archive: ") + archive_error_string(a.get()));
  }
  std::map<std::string, la_int64_t> bundles;  // bundle name -> size of its executable (-1: none)
  std::map<std::string, la_int64_t> files;
  archive_entry* entry = nullptr;
  for (int r; (r = archive_read_next_header(a.get(), &entry)) != ARCHIVE_EOF;) {
    if (r < ARCHIVE_WARN) return std::unexpected(std::string("damaged entry: ") + archive_error_string(a.get()));
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    const std::string top = name.substr(0, name.find('/'));
    const bool bundle = !top.starts_with("._") && top != "__MACOSX" &&
                        std::any_of(std::begin(kBundleSuffixes), std::end(kBundleSuffixes),
                                    [&](const char* s) { return top.ends_with(s); });
    if (bundle) bundles.emplace(top, -1);
    if (archive_entry_filetype(entry) == AE_IFREG) files[name] = archive_entry_size(entry);
  }
  if (bundles.empty()) return std::unexpected("it holds no .vst3, .component or .aaxplugin bundle at its top level");
  for (const auto& [bundle, unused] : bundles) {
    const std::string executable = bundle + "/" + kExecutablePath;
    const auto found = files.find(executable);
    if (found == files.end()) return std::unexpected(executable + " is missing");
    if (found->second <= 0) return std::unexpected(executable + " is empty");
  }
  return {};
}

}  // namespace pack
