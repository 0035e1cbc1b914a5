// AppKit: Launch Services picks the application for an address.
#include "default_application.hpp"

#include "host.h"

namespace shell {

std::expected<void, std::string> open_with_default_application(const std::string& url) {
  NSURL* address = [NSURL URLWithString:ns_string(url)];
  if (!address) return std::unexpected("not a valid address");
  // Launch Services picks the handler; no shell sees the URL.
  if (![[NSWorkspace sharedWorkspace] openURL:address]) {
    return std::unexpected("no application handles it");
  }
  return {};
}

}  // namespace shell
