// Looking up a built-in file for any request path: only ever an entry of the table (never a
// path of the file system), and a content type for every name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "shell/assets.hpp"

namespace {

// Sorted by path, as the packer writes the table.
const shell::Asset kFiles[] = {
    {"_app/immutable/assets/0.css", {}},
    {"_app/immutable/entry/app.js", {}},
    {"about.html", {}},
    {"index.html", {}},
    {"logo.png", {}},
    {"sub/index.html", {}},
};
const shell::AssetTable kWithEntry{kFiles};
// The same without "index.html": unknown paths find nothing at all.
const shell::Asset kNoEntryFiles[] = {{"about.html", {}}, {"logo.png", {}}};
const shell::AssetTable kWithoutEntry{kNoEntryFiles};

bool in_table(const shell::AssetTable& table, const shell::Asset* asset) {
  return asset >= table.files.data() && asset < table.files.data() + table.files.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  const shell::Asset* found = shell::find_asset(kWithEntry, path);
  FUZZ_CHECK(found != nullptr && in_table(kWithEntry, found));

  const shell::Asset* bare = shell::find_asset(kWithoutEntry, path);
  FUZZ_CHECK(bare == nullptr || in_table(kWithoutEntry, bare));

  const std::string decoded = shell::decode_percent(path);
  FUZZ_CHECK(decoded.size() <= path.size());
  if (path.find('%') == std::string_view::npos) FUZZ_CHECK(decoded == path);

  FUZZ_CHECK(!shell::content_type_for(path).empty());
  return 0;
}
