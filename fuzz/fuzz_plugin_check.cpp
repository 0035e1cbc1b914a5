// check_existing_plugins on mutated archives passed as the payload: an answer or one of its two
// failure texts, never a crash, and it never writes into the destination folders.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "engine/plugin_check.hpp"
#include "fuzz_check.hpp"

namespace {

// Destination folders of our own: VST3 holds an installed bundle, AU is empty, AAX is missing.
struct Destinations {
  std::filesystem::path root;
  harmoloom::InstallOptions options;

  Destinations() {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/harmoloom-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(templ.data()) != nullptr);
    root = templ;
    std::filesystem::create_directories(root / "VST3/Harmoloom.vst3");
    std::filesystem::create_directories(root / "Components");
    options = {"/unused", (root / "VST3").string(), (root / "Components").string(),
               (root / "AAX").string()};
  }
  ~Destinations() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

std::size_t entries_in(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(folder);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Destinations destinations;
  const auto result =
      harmoloom::check_existing_plugins(destinations.options, std::span(data, size));
  if (!result) {
    const std::string& error = result.error();
    FUZZ_CHECK(error.starts_with("Invalid ZIP archive: ") ||
               error.starts_with("Error reading archive entry "));
  }
  FUZZ_CHECK(entries_in(destinations.root) == 3);
  return 0;
}
