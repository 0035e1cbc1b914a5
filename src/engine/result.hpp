// The result of every engine step: a value, or one failure (its user-facing text and its kind).
// The one convention lives with the platform layer, which reports its failures the same way.
#pragma once

#include "platform/result.hpp"

namespace harmoloom {

using platform::Error;
using platform::ErrorKind;
using platform::Failure;
using platform::os_error;
using platform::os_error_kind;
using platform::os_error_text;
using platform::prefixed;
using platform::Result;

}  // namespace harmoloom
