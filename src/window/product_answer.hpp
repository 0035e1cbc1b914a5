// What the page learns of the installer at start-up, in one answer: the product's names and
// version, the sound library's default folder, and the formats the payload holds with their
// folders for each scope. The page names nothing of its own.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/result.hpp"

namespace harmoloom {

// `home` places the user's own folders; without one a format has no user folder.
Result<nlohmann::json> product_answer(const std::optional<std::string>& home);

}  // namespace harmoloom
