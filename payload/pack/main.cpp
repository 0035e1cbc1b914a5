// Build-time payload tool.
//   harmoloom-pack pack SOURCE_DIR OUT_ZIP EXECUTABLE_SIZE
//     packs the sample bundles under SOURCE_DIR deterministically, adding each bundle's generated
//     Contents/MacOS/Harmoloom and an AppleDouble companion beside every item;
//   harmoloom-pack check ZIP [MANIFEST]
//     checks a vendor's ZIP for what the installer relies on, and writes what each of its bundles
//     holds unpacked to MANIFEST.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "check.hpp"
#include "packer.hpp"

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
  std::fprintf(stderr,
               "usage: harmoloom-pack pack SOURCE_DIR OUT_ZIP EXECUTABLE_SIZE\n"
               "       harmoloom-pack check ZIP [MANIFEST]\n");
  return 2;
}
