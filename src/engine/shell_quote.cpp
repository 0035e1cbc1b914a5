// Quoting for the short root command.
#include "engine/shell_quote.hpp"

#include "engine/unicode.hpp"

namespace harmoloom {

// Plain paths (/usr/bin/ditto) stay as they are, so the command reads as a person would write it.
std::string shell_word(std::string_view path) {
  for (const char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '_' || c == '-';
    if (!plain) return shell_quote(path);
  }
  return path.empty() ? shell_quote(path) : std::string(path);
}

std::string shell_quote(std::string_view bytes) {
  const std::string text = to_utf8_lossy(bytes);
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace harmoloom
