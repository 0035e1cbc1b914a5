// The embedded context: everything the shell takes from the application at start-up. Plain data,
// fixed when the executable is built; nothing here is read from disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Identity {
  std::string product_name;  // the name the shell knows the application by
  std::string version;       // semantic version
  std::string identifier;    // reverse-domain identifier
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // entry page among the built-in files
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool center = false;
  bool resizable = true;
  bool decorated = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool visible = true;
  bool focused = true;
  bool closable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool file_drop = true;
};

// One built-in file: its path from the content root (no leading slash) and its bytes, compressed
// with Brotli.
struct Asset {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

// The built-in files, sorted by path.
struct AssetTable {
  std::span<const Asset> files;
};

// Which service commands ("service.command") the page in a window may call, and the URL patterns
// the opener accepts ("scheme:*" globs).
struct Permissions {
  std::string window;
  std::vector<std::string> commands;
  std::vector<std::string> opener_url_patterns;
};

struct Context {
  Identity identity;
  std::vector<WindowConfig> windows;
  AssetTable assets;
  std::vector<Permissions> permissions;
  // The web view's user agent; empty keeps the engine's own.
  std::string user_agent;
  // Set in development builds only: load the page from this address instead of the built-in files.
  std::optional<std::string> dev_url;
  // Test builds only: let a WebDriver session drive the window.
  bool automation = false;
};

}  // namespace shell
