// Generated stand-in for a plug-in's executable: a Mach-O-looking header followed by
// deterministic bytes that compress about as well as real machine code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pack {

// The same `seed` and `size` always give the same bytes.
std::vector<std::uint8_t> make_executable(std::string_view seed, std::size_t size);

}  // namespace pack
