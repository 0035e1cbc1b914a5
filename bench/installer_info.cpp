// Prints what the installer answers the page's first call (get_installer_info), for the bare
// window to answer the same: with the product and its formats in place, the page it draws is the
// installer's own, not an empty one.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "window/product_answer.hpp"

int main() {
  std::optional<std::string> home;
  if (const char* value = std::getenv("HOME"); value && *value) home = value;
  const auto answer = harmoloom::product_answer(home);
  if (!answer) {
    std::fprintf(stderr, "installer_info: %s\n", answer.error().c_str());
    return 1;
  }
  std::puts(answer->dump().c_str());
  return 0;
}
