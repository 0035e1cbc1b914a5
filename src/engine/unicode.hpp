// The few Unicode rules the installer needs on raw bytes: the platform layer's one UTF-8 module.
#pragma once

#include "platform/utf8.hpp"

namespace harmoloom {

using platform::is_valid_utf8;
using platform::to_utf8_lossy;
using platform::trim_white_space;

}  // namespace harmoloom
