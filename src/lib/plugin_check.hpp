// Whether the bundles an install would put in place are there already, read from the payload's
// own entry names.
#pragma once

#include <cstdint>
#include <span>

#include "payload.hpp"
#include "records.hpp"
#include "result.hpp"

namespace harmoloom {

Result<bool> check_existing_plugins(const InstallOptions& options,
                                    std::span<const std::uint8_t> payload = embedded_payload());

}  // namespace harmoloom
