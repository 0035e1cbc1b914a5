// The installer's fixed configuration: identity, the window, the built-in page and permissions.
#pragma once

#include "shell/context.hpp"

namespace harmoloom {

shell::Context build_context();

}  // namespace harmoloom
