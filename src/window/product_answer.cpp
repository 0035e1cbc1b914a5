// The start-up answer, from the product information and the payload's formats.
#include "window/product_answer.hpp"

#include <filesystem>

#include "engine/product.hpp"

namespace harmoloom {

Result<nlohmann::json> product_answer(const std::optional<std::string>& home) {
  const auto& info = product_info();
  if (!info) return Failure(info.error());
  nlohmann::json formats = nlohmann::json::array();
  for (const auto& format : payload_formats()) {
    nlohmann::json user = nullptr;
    if (home && !home->empty() && !format.user_folder.empty()) {
      user = (std::filesystem::path(*home) / format.user_folder).lexically_normal().string();
    }
    formats.push_back({{"key", format.key},
                       {"label", format.label},
                       {"longLabel", format.long_label},
                       {"requestKey", format.request_key},
                       {"folders", {{"system", format.system_folder}, {"user", user}}}});
  }
  return nlohmann::json{{"product", info->product},
                        {"company", info->company},
                        {"version", installer_version()},
                        {"libraryFolder", info->libraryFolder},
                        {"formats", std::move(formats)}};
}

}  // namespace harmoloom
