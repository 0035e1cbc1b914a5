#include "packer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "emulation/appledouble.hpp"
#include "engine/formats.hpp"
#include "executable.hpp"

namespace pack {

const Identity& identity() {
  static const Identity built{HARMOLOOM_COMPANY, HARMOLOOM_PRODUCT, HARMOLOOM_EXECUTABLE,
                              HARMOLOOM_VERSION};
  return built;
}

std::string executable_path() { return "Contents/MacOS/" + identity().executable; }

namespace {

namespace fs = std::filesystem;
namespace ad = emulation::appledouble;

// Every entry gets the same time and owner, so that the same sources give the same bytes.
constexpr time_t kTime = 1717243200;  // 2024-06-01 12:00:00 UTC
// Finder flag: the folder is a bundle.
constexpr std::uint8_t kHasBundleHigh = 0x20;

enum class Kind { kFolder, kFile, kLink };

struct Item {
  Kind kind;
  std::vector<std::uint8_t> data;  // file contents, or the link's target
  bool executable = false;
};

// The tree, keyed by relative path; std::map keeps byte order, which fixes the entry order.
using Tree = std::map<std::string, Item>;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

bool is_bundle(std::string_view name) { return harmoloom::format_of_bundle_name(name).has_value(); }

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The <string> value after `<key>KEY</key>` set to `value`, wherever the key appears.
void set_plist_string(std::string& plist, std::string_view key, std::string_view value) {
  const std::string marker = "<key>" + std::string(key) + "</key>";
  for (std::size_t at = plist.find(marker); at != std::string::npos;
       at = plist.find(marker, at + 1)) {
    const std::size_t open = plist.find("<string>", at + marker.size());
    const std::size_t close = open == std::string::npos ? open : plist.find("</string>", open);
    if (close == std::string::npos) return;
    plist.replace(open + 8, close - open - 8, value);
  }
}

// Every bundle's top-level Info.plist says the version being packed.
void stamp_versions(Tree& tree) {
  for (auto& [path, item] : tree) {
    const auto slash = path.find('/');
    if (item.kind != Kind::kFile || slash == std::string::npos ||
        path.substr(slash) != "/Contents/Info.plist" || !is_bundle(path.substr(0, slash))) {
      continue;
    }
    std::string plist(item.data.begin(), item.data.end());
    set_plist_string(plist, "CFBundleShortVersionString", identity().version);
    set_plist_string(plist, "CFBundleVersion", identity().version);
    item.data.assign(plist.begin(), plist.end());
  }
}

platform::Result<Tree> read_sources(const fs::path& root) {
  Tree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Lexically: fs::relative would resolve the link itself.
    const std::string rel = it->path().lexically_relative(root).generic_string();
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      const std::string target = fs::read_symlink(it->path()).string();
      tree[rel] = {Kind::kLink, {target.begin(), target.end()}};
    } else if (fs::is_directory(status)) {
      tree[rel] = {Kind::kFolder, {}};
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
      if (!in.good() && !in.eof()) return platform::Failure("cannot read " + it->path().string());
      tree[rel] = {Kind::kFile, std::move(data)};
    } else {
      return platform::Failure("unsupported file type: " + it->path().string());
    }
  }
  if (ec) return platform::Failure(root.string() + ": " + ec.message());
  return tree;
}

// Adds each bundle's generated executable (and its folder).
void add_executables(Tree& tree, std::size_t size) {
  std::vector<std::string> bundles;
  for (const auto& [path, item] : tree) {
    if (item.kind == Kind::kFolder && path.find('/') == std::string::npos && is_bundle(path))
      bundles.push_back(path);
  }
  for (const auto& bundle : bundles) {
    tree[bundle + "/Contents"] = {Kind::kFolder, {}};
    tree[bundle + "/Contents/MacOS"] = {Kind::kFolder, {}};
    tree[bundle + "/" + executable_path()] = {Kind::kFile, make_executable(bundle, size), true};
  }
}

std::vector<std::uint8_t> companion_for(const std::string& path, const Item& item) {
  auto text = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  ad::Metadata metadata;
  metadata.attributes.push_back(
      {"com.apple.quarantine", text("0081;665b0dc0;" + identity().company + " Packer;")});
  metadata.attributes.push_back(
      {"com." + lower(identity().company) + "." + lower(identity().product) + ".build",
       text(identity().version)});
  if (item.kind == Kind::kFolder && path.find('/') == std::string::npos && is_bundle(path)) {
    metadata.finder_info[8] = kHasBundleHigh;
  }
  return ad::write(metadata);
}

std::string companion_name(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return "._" + path;
  return path.substr(0, slash + 1) + "._" + path.substr(slash + 1);
}

class Writer {
 public:
  platform::Result<> open(const std::string& out) {
    archive_.reset(archive_write_new());
    archive* a = archive_.get();
    if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
        archive_write_set_options(a, "zip:compression=deflate,zip:!zip64") != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
        archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) {
      return platform::Failure(error());
    }
    return {};
  }

  platform::Result<> add(const std::string& name, Kind kind, mode_t perm,
                         const std::vector<std::uint8_t>& data) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry* e = entry.get();
    archive_entry_set_pathname(e, kind == Kind::kFolder ? (name + "/").c_str() : name.c_str());
    archive_entry_set_mtime(e, kTime, 0);
    archive_entry_set_atime(e, kTime, 0);
    archive_entry_set_ctime(e, kTime, 0);
    archive_entry_set_uid(e, 0);
    archive_entry_set_gid(e, 0);
    switch (kind) {
      case Kind::kFolder:
        archive_entry_set_mode(e, AE_IFDIR | perm);
        archive_entry_set_size(e, 0);
        break;
      case Kind::kLink:
        archive_entry_set_mode(e, AE_IFLNK | perm);
        archive_entry_set_symlink(e, std::string(data.begin(), data.end()).c_str());
        archive_entry_set_size(e, 0);
        break;
      case Kind::kFile:
        archive_entry_set_mode(e, AE_IFREG | perm);
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        break;
    }
    if (archive_write_header(archive_.get(), e) != ARCHIVE_OK)
      return platform::Failure(name + ": " + error());
    if (kind == Kind::kFile && !data.empty() &&
        archive_write_data(archive_.get(), data.data(), data.size()) !=
            static_cast<la_ssize_t>(data.size())) {
      return platform::Failure(name + ": " + error());
    }
    return {};
  }

  platform::Result<> close() {
    if (archive_write_close(archive_.get()) != ARCHIVE_OK) return platform::Failure(error());
    return {};
  }

 private:
  std::string error() const {
    const char* text = archive_error_string(archive_.get());
    return text ? text : "archive error";
  }

  std::unique_ptr<archive, ArchiveDeleter> archive_;
};

}  // namespace

platform::Result<> pack_sample(const std::string& source_dir, const std::string& out_zip,
                               std::size_t executable_size) {
  auto tree = read_sources(source_dir);
  if (!tree) return platform::Failure(tree.error());
  add_executables(*tree, executable_size);
  stamp_versions(*tree);

  // Each item is followed by its companion, so that an unpacker meets the item first.
  Writer writer;
  const std::string partial = out_zip + ".partial";
  if (auto opened = writer.open(partial); !opened) return opened;
  for (const auto& [path, item] : *tree) {
    const mode_t perm = item.kind == Kind::kFile && !item.executable ? 0644 : 0755;
    if (auto added = writer.add(path, item.kind, perm, item.data); !added) return added;
    if (auto added = writer.add(companion_name(path), Kind::kFile, 0644, companion_for(path, item));
        !added) {
      return added;
    }
  }
  if (auto closed = writer.close(); !closed) return closed;
  // Replace the output only when it is complete, so that a failed run leaves no half archive.
  if (std::rename(partial.c_str(), out_zip.c_str()) != 0) {
    return platform::Failure(out_zip + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace pack
