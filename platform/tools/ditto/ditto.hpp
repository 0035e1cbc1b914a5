// The two forms of the ditto stand-in, and its one way of reporting a failure.
#pragma once

#include <string>
#include <string_view>

namespace ditto {

// Prints "ditto: MESSAGE" on standard error.
void report(std::string_view message);

// `ditto -x -k ARCHIVE DEST`: unpacks a ZIP archive; returns the exit status.
int extract_zip(const std::string& archive, const std::string& destination);

// `ditto SRC DST`: copies a tree with modes, times, links and extended attributes.
int copy_tree(const std::string& source, const std::string& destination);

}  // namespace ditto
