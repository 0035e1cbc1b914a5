// The installer's yardstick for start-up time and memory: a bare GTK + WebKitGTK window of our
// own with the same built page, served from memory under the same kind of app-local scheme, in a
// window of the same size and kind. A stand-in bridge answers the page's start-up calls at once.
//
//   bare_window <folder of the built page>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

std::map<std::string, GBytes*> g_files;

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
constexpr const char* kBridge = R"(window.__shell = { invoke(name) {
  const answers = { 'get_default_library_path': null, 'app.version': '1.0.1', 'check_existing_plugins': false };
  return Promise.resolve(name in answers ? answers[name] : null);
} };)";

const char* content_type(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  auto it = g_files.find(path);
  if (it == g_files.end()) it = g_files.find("index.html");
  if (it == g_files.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(it->second);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(it->second)),
                                   content_type(it->first));
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_window <folder of the built page>\n");
    return 2;
  }
  for (const auto& e : fs::recursive_directory_iterator(argv[1])) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    g_files[fs::relative(e.path(), argv[1]).string()] = g_bytes_new(bytes.data(), bytes.size());
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* bridge = webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, bridge);
  webkit_user_script_unref(bridge);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  webkit_settings_set_user_agent(webkit_web_view_get_settings(view), kUserAgent);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 500, 400);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(view, "app://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
