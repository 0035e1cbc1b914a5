/*
 * Packs the bundle folders found in a stage directory into a ZIP held in memory and pairs it with
 * a manifest made from the same directory, then can run a root plan from the two. The writer sends
 * its output through a callback into the byte vector of the payload being built. Entries follow
 * the digest walk of a bundle, and an item's extended attributes come right after it as an
 * AppleDouble entry. The stage must stay unchanged until both ZIP and manifest are made, or they
 * would disagree.
 */
#include "crafted_payload.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

#include "emulation/appledouble.hpp"
#include "emulation/xattrs.hpp"
#include "engine/digest.hpp"
#include "test_support.hpp"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

la_ssize_t append(archive*, void* out, const void* data, size_t size) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(out);
  const auto* from = static_cast<const std::uint8_t*>(data);
  bytes->insert(bytes->end(), from, from + size);
  return static_cast<la_ssize_t>(size);
}

void add(archive* a, const std::string& name, unsigned mode, const std::string& data,
         const std::string& target = {}) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_mtime(entry, 1700000000, 0);
  archive_entry_set_mode(entry, mode);
  if (!target.empty()) archive_entry_set_symlink(entry, target.c_str());
  archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  if (archive_write_header(a, entry) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  if (!data.empty()) archive_write_data(a, data.data(), data.size());
  archive_entry_free(entry);
}

}  // namespace

CraftedPayload crafted_payload(const fs::path& stage, Packing packing) {
  CraftedPayload out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (packing == Packing::stored) archive_write_set_options(a, "zip:compression=store");
  // A last block of 1 byte means no padding, so the vector ends where the ZIP ends.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out.zip, nullptr, append, nullptr) != ARCHIVE_OK)
    throw std::runtime_error("zip open failed");
  std::vector<fs::path> bundles;
  for (const auto& e : fs::directory_iterator(stage))
    if (e.is_directory() && !e.is_symlink()) bundles.push_back(e.path());
  // Directory iteration has no fixed order; sorting gives the same entry order on each run.
  std::sort(bundles.begin(), bundles.end());
  for (const auto& bundle : bundles) {
    const std::string name = bundle.filename().string();
    const auto walk = harmoloom::digest_tree(bundle);
    for (const auto& entry : walk.entries) {
      // The walk calls the bundle itself ".", which must become the bare bundle name, not
      // "A.vst3/.".
      const fs::path at = entry.path == "." ? bundle : bundle / entry.path;
      const std::string in_zip = entry.path == "." ? name : name + "/" + entry.path;
      if (entry.type == harmoloom::EntryType::directory) {
        add(a, in_zip + "/", AE_IFDIR | entry.mode, "");
      } else if (entry.type == harmoloom::EntryType::link) {
        add(a, in_zip, AE_IFLNK | 0755, "", entry.detail);
      } else {
        add(a, in_zip, AE_IFREG | entry.mode, read_file(at));
      }
      if (entry.type == harmoloom::EntryType::link) continue;
      auto attributes = emulation::read_xattrs(at.string());
      if (!attributes || attributes->empty()) continue;
      const auto companion =
          emulation::appledouble::write(emulation::appledouble::from_attributes(*attributes));
      const fs::path rel = fs::path(in_zip);
      // "A.vst3/Contents/x" gives "__MACOSX/A.vst3/Contents/._x"; the bundle itself has no parent
      // path and gives "__MACOSX/._A.vst3".
      const std::string sequestered =
          "__MACOSX/" + (rel.has_parent_path() ? rel.parent_path().string() + "/" : "") + "._" +
          rel.filename().string();
      add(a, sequestered, AE_IFREG | 0644, std::string(companion.begin(), companion.end()));
    }
  }
  // Closing writes the ZIP's central directory through the callback, so the vector is complete
  // only after this.
  archive_write_close(a);
  archive_write_free(a);
  out.manifest = manifest_of_staged(stage);
  return out;
}

harmoloom::Result<> run_crafted(const harmoloom::root::RootPlan& plan, const fs::path& stage,
                                const harmoloom::root::RootHooks& hooks, Packing packing) {
  const auto payload = crafted_payload(stage, packing);
  return harmoloom::root::run_plan(plan, hooks, payload.zip, payload.manifest);
}

}  // namespace testing_support
