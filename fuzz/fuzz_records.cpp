// Reading InstallOptions (any JSON value) and InstallerInfo (any text): no crash, and what is
// accepted is what the JSON says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/records.hpp"
#include "fuzz_check.hpp"

namespace {

void check_field(const nlohmann::json& object, const std::string& key,
                 const std::optional<std::string>& field) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    FUZZ_CHECK(!field);
  } else {
    FUZZ_CHECK(field && *field == it->get<std::string>());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) {
    FUZZ_CHECK(!harmoloom::describe_json_value(value).empty());
    const auto options = harmoloom::read_install_options(value);
    if (options && value.is_object()) {
      FUZZ_CHECK(options->libraryPath == value.at("libraryPath").get<std::string>());
      for (const auto& format : harmoloom::plugin_formats()) {
        check_field(value, std::string(format.request_key), options->destination(format.format));
      }
    } else if (options) {
      FUZZ_CHECK(value.is_array() && value.size() == 4);
      FUZZ_CHECK(options->libraryPath == value[0].get<std::string>());
    } else {
      FUZZ_CHECK(!options.error().empty());
    }
  }

  const auto info = harmoloom::installer_info(text);
  if (info) {
    FUZZ_CHECK(!value.is_discarded() && value.is_object());
    FUZZ_CHECK(info->company == value.at("company").get<std::string>());
    FUZZ_CHECK(info->product == value.at("product").get<std::string>());
  } else {
    FUZZ_CHECK(info.error().starts_with("installerContent/info.json is invalid: "));
  }
  return 0;
}
