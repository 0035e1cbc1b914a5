// What the payload holds beyond its names: each bundle's version (its own Info.plist) and the
// bytes it takes unpacked, and the archive's own size. The pre-flight reading needs these; the
// embedded payload cannot change, so it is read once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/formats.hpp"
#include "engine/payload_manifest.hpp"
#include "engine/result.hpp"

namespace harmoloom {

struct PayloadBundleContents {
  PluginFormat format;
  std::string name;  // "Harmoloom.vst3"
  // The uncompressed sizes of its entries (its AppleDouble companion beside it included).
  std::uint64_t unpacked_bytes = 0;
  // Its own archive, which root writes beside its destination and unpacks there.
  std::uint64_t archive_bytes = 0;
  // CFBundleShortVersionString of its Contents/Info.plist; nothing when that cannot be read.
  std::optional<std::string> version;
};

struct PayloadContents {
  // The bundles, companions left out, in the archive's order.
  std::vector<PayloadBundleContents> bundles;
  std::uint64_t archive_bytes = 0;
  // Every entry unpacked: what the staging folder holds once the archive is unpacked there.
  std::uint64_t unpacked_bytes = 0;

  const PayloadBundleContents* bundle(PluginFormat format) const;
  // The product's version as the payload says it: the first bundle's, in the format table's
  // order, that can be read.
  std::optional<std::string> version() const;
};

// Reads a ZIP archive in memory; fails with the existing-plug-in check's texts. A bundle whose
// Info.plist entry cannot be read here (libarchive has no Deflate64) takes the version `manifest`,
// the build's list of the same archive, gives it.
Result<PayloadContents> read_payload_contents(std::span<const std::uint8_t> payload,
                                              const PayloadManifest* manifest = nullptr);

// The embedded payload's contents, read on the first call only (a failure is kept as well).
const Result<PayloadContents>& embedded_payload_contents();

}  // namespace harmoloom
