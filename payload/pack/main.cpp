// Build-time payload tool.
//   harmoloom-pack pack SOURCE_DIR OUT_ZIP EXECUTABLE_SIZE
//     packs the sample bundles under SOURCE_DIR deterministically, adding each bundle's generated
//     Contents/MacOS/Harmoloom and an AppleDouble companion beside every item;
//   harmoloom-pack check ZIP [MANIFEST]
//     checks a vendor's ZIP for what the installer relies on, and writes what each of its bundles
//     holds unpacked to MANIFEST;
//   harmoloom-pack formats MANIFEST OUT_JSON
//     writes the formats the payload holds, as the format table describes them, for the page's
//     tests (the installer itself reads them from the manifest).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "check.hpp"
#include "engine/formats.hpp"
#include "packer.hpp"

namespace {

// The formats of the manifest's bundles, in the table's order.
int write_formats(const char* manifest_path, const char* out_path) {
  std::ifstream in(manifest_path, std::ios::binary);
  const auto manifest = nlohmann::json::parse(in, nullptr, false);
  if (manifest.is_discarded() || !manifest.contains("bundles") ||
      !manifest["bundles"].is_object()) {
    std::fprintf(stderr, "harmoloom-pack: '%s' is no payload list\n", manifest_path);
    return 1;
  }
  nlohmann::json formats = nlohmann::json::array();
  for (const auto& info : harmoloom::plugin_formats()) {
    std::string bundle_name;
    for (const auto& [name, bundle] : manifest["bundles"].items()) {
      if (bundle_name.empty() && harmoloom::format_of_bundle_name(name) == info.format) {
        bundle_name = name;
      }
    }
    if (bundle_name.empty()) continue;
    formats.push_back({{"key", info.key},
                       {"bundle", bundle_name},
                       {"label", info.label},
                       {"longLabel", info.long_label},
                       {"requestKey", info.request_key},
                       {"systemFolder", info.system_folder},
                       {"userFolder", info.user_folder}});
  }
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << formats.dump(2) << "\n";
  if (!out.flush()) {
    std::fprintf(stderr, "harmoloom-pack: cannot write '%s'\n", out_path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "pack" && argc == 5) {
    char* end = nullptr;
    const unsigned long long size = std::strtoull(argv[4], &end, 10);
    if (!end || *end != '\0' || size == 0) {
      std::fprintf(stderr, "harmoloom-pack: bad executable size '%s'\n", argv[4]);
      return 2;
    }
    auto packed = pack::pack_sample(argv[2], argv[3], static_cast<std::size_t>(size));
    if (!packed) {
      std::fprintf(stderr, "harmoloom-pack: %s\n", packed.error().c_str());
      return 1;
    }
    return 0;
  }
  if (command == "check" && (argc == 3 || argc == 4)) {
    auto checked = pack::check_payload(argv[2]);
    if (!checked) {
      std::fprintf(stderr, "Payload ZIP '%s' cannot be used: %s\n", argv[2],
                   checked.error().c_str());
      return 1;
    }
    if (argc == 4) {
      std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
      out << *checked;
      if (!out.flush()) {
        std::fprintf(stderr, "harmoloom-pack: cannot write '%s'\n", argv[3]);
        return 1;
      }
    }
    return 0;
  }
  if (command == "formats" && argc == 4) return write_formats(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: harmoloom-pack pack SOURCE_DIR OUT_ZIP EXECUTABLE_SIZE\n"
               "       harmoloom-pack check ZIP [MANIFEST]\n"
               "       harmoloom-pack formats MANIFEST OUT_JSON\n");
  return 2;
}
