// The result of every engine step: a value, or one user-facing failure text. The one convention
// lives with the platform layer, which reports its failures the same way.
#pragma once

#include "platform/result.hpp"

namespace harmoloom {

using platform::Failure;
using platform::os_error_text;
using platform::Result;

}  // namespace harmoloom
