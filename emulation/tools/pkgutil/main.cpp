// The pkgutil stand-in: `pkgutil --pkg-info ID` and `pkgutil --forget ID` over the receipts
// Installer keeps for each package it installed (/private/var/db/receipts/ID.plist and ID.bom on
// the Mac, read the same way here), with the real tool's texts and exit statuses.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

const fs::path kReceipts = "/private/var/db/receipts";

int no_receipt(const std::string& id) {
  std::fprintf(stderr, "No receipt for '%s' found at '/'.\n", id.c_str());
  return 1;
}

// A package identifier names a file in the receipts folder: nothing that leaves it.
bool plain_identifier(std::string_view id) {
  return !id.empty() && id.find('/') == std::string_view::npos && id != "." && id != "..";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 ||
      (std::string_view(argv[1]) != "--pkg-info" && std::string_view(argv[1]) != "--forget")) {
    std::fputs("usage: pkgutil --pkg-info PACKAGE-ID | --forget PACKAGE-ID\n", stderr);
    return 1;
  }
  const std::string id = argv[2];
  if (!plain_identifier(id)) return no_receipt(id);
  const fs::path plist = kReceipts / (id + ".plist");
  std::error_code error;
  if (!fs::is_regular_file(plist, error)) return no_receipt(id);
  if (std::string_view(argv[1]) == "--pkg-info") {
    std::printf("package-id: %s\nvolume: /\n", id.c_str());
    return 0;
  }
  if (geteuid() != 0) {
    std::fputs("Must be run as root\n", stderr);
    return 1;
  }
  fs::remove(plist, error);
  if (!error) fs::remove(kReceipts / (id + ".bom"), error);
  if (error) {
    std::fprintf(stderr, "Could not forget '%s': %s\n", id.c_str(), error.message().c_str());
    return 1;
  }
  std::printf("Forgot package '%s' on '/'.\n", id.c_str());
  return 0;
}
