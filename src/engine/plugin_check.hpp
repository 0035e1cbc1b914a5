// Whether the bundles an install would put in place are there already, read from the payload's
// own entry names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats.hpp"
#include "engine/records.hpp"
#include "engine/result.hpp"

namespace harmoloom {

// What the check needs of a payload: for each entry that names a plug-in format, that format and
// the first component of its enclosed path, each pair once, in directory order.
struct PayloadBundle {
  PluginFormat format;
  std::string top;
  bool operator==(const PayloadBundle&) const = default;
};
using PayloadBundles = std::vector<PayloadBundle>;

// Reads the entry names of a ZIP archive in memory, as UTF-8 whatever the program's locale; fails
// with the check's texts, and for a name that is not UTF-8 with "Error reading archive entry
// {index}: its name is not valid UTF-8".
Result<PayloadBundles> read_payload_bundles(std::span<const std::uint8_t> payload);

// The embedded payload's names, read on the first call only.
const Result<PayloadBundles>& embedded_payload_bundles();

// The payload's bundles themselves, for listing what an install puts in place: the top-level names
// that end with their format's suffix. The AppleDouble companions beside them ("._NAME") are left
// out: the check counts them, since a stray one tells of an earlier install, but they are no
// bundles.
PayloadBundles installable_bundles(const PayloadBundles& bundles);

// True when any destination the options give holds one of the bundles' top-level names.
bool any_bundle_present(const PayloadBundles& bundles, const InstallOptions& options);

// Every bundle the check would find, companions left out (`installable_bundles`): its format and
// its path (folder joined with the name).
struct PresentBundle {
  PluginFormat format;
  std::string path;
};
std::vector<PresentBundle> present_bundles(const PayloadBundles& bundles,
                                           const InstallOptions& options);

// The bundles of the embedded payload (read once, as for the check) present at `options`.
Result<std::vector<PresentBundle>> present_bundles(const InstallOptions& options);

// The check on a given archive, read afresh.
Result<bool> check_existing_plugins(const InstallOptions& options,
                                    std::span<const std::uint8_t> payload);

// The check on the embedded payload. The payload cannot change while the program runs, so its
// directory is read on the first call only (and a failure to read it is kept as well): later calls,
// which the page makes on the UI thread whenever a choice changes, only look at the disk.
Result<bool> check_existing_plugins(const InstallOptions& options);

}  // namespace harmoloom
