// The two forms of the ditto stand-in. Each gives the text main prints after "ditto: ".
#pragma once

#include <string>

#include "platform/result.hpp"

namespace ditto {

// `ditto -x -k ARCHIVE DEST`: unpacks a ZIP archive.
platform::Result<> extract_zip(const std::string& archive, const std::string& destination);

// `ditto SRC DST`: copies a tree with modes, times, links and extended attributes.
platform::Result<> copy_tree(const std::string& source, const std::string& destination);

}  // namespace ditto
