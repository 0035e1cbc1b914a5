// The installer's yardstick for start-up time and memory: a bare GTK + WebKitGTK window of our
// own with the same built page, served from memory under the same kind of app-local scheme, in a
// window of the same size and kind. A stand-in bridge answers the page's start-up calls: at once in
// the page itself, or over one of the routes a bridge can take to the native side, to weigh what
// each route adds to start-up:
//   none   answered inside the page (the bare window)
//   post   an asynchronous POST to the app scheme, the body read by the scheme handler
//   reply  a script message handler that answers the message's promise
//   sync   a synchronous request to the app scheme, the call in its address
//
// With --installer-info, the page's first call (get_installer_info) is answered with the JSON that
// file holds, the installer's own answer (bench/installer_info), so that the page draws the same
// product and formats; without it, with null.
//
//   bare_window [--route none|post|reply|sync] [--installer-info FILE] <folder of the built page>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cstdio>
#include <cstring>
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
// The installer's answer to get_installer_info, as JSON text.
std::string g_installer_info = "null";

std::string in_page_bridge() {
  return R"(window.__shell = { invoke(name) {
  const answers = { 'get_installer_info': )" +
         g_installer_info +
         R"(, 'get_default_library_path': null, 'app.version': ')" HARMOLOOM_VERSION
         R"(', 'check_existing_plugins': false };
  return Promise.resolve(name in answers ? answers[name] : null);
} };)";
}
constexpr const char* kPostBridge = R"(window.__shell = { invoke(name, args) {
  return fetch('app://localhost/__call', { method: 'POST', body: JSON.stringify({ name, args }), cache: 'no-store' })
    .then((r) => r.text()).then((t) => JSON.parse(t).value);
} };)";
constexpr const char* kReplyBridge = R"(window.__shell = { invoke(name, args) {
  return window.webkit.messageHandlers.shell.postMessage(JSON.stringify({ name, args }))
    .then((t) => JSON.parse(t).value);
} };)";
constexpr const char* kSyncBridge = R"(window.__shell = { invoke(name, args) {
  const x = new XMLHttpRequest();
  x.open('GET', 'app://localhost/__call?' + encodeURIComponent(JSON.stringify({ name, args })), false);
  x.send();
  return Promise.resolve(JSON.parse(x.responseText).value);
} };)";

// The native side's answer to a call's JSON, the same table the page-side stand-in holds.
std::string answer(const std::string& call) {
  if (call.find("\"get_installer_info\"") != std::string::npos)
    return R"({"ok":true,"value":)" + g_installer_info + "}";
  if (call.find("\"app.version\"") != std::string::npos)
    return R"({"ok":true,"value":")" HARMOLOOM_VERSION R"("})";
  if (call.find("\"check_existing_plugins\"") != std::string::npos)
    return R"({"ok":true,"value":false})";
  return R"({"ok":true,"value":null})";
}

void finish_text(WebKitURISchemeRequest* request, const std::string& text, const char* type) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(text.size()), type);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void answer_post(WebKitURISchemeRequest* request) {
  std::string call;
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char chunk[4096];
    gssize n;
    while ((n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr)) > 0)
      call.append(chunk, n);
    g_object_unref(body);
  }
  finish_text(request, answer(call), "application/json");
}

gboolean answer_message(WebKitUserContentManager*, JSCValue* message,
                        WebKitScriptMessageReply* reply, gpointer) {
  char* call = jsc_value_to_string(message);
  const std::string text = answer(call);
  g_free(call);
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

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
  if (path == "/__call") {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string(method) == "POST") return answer_post(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* query = uri ? std::strchr(uri, '?') : nullptr;
    char* call = g_uri_unescape_string(query ? query + 1 : "", nullptr);
    finish_text(request, answer(call ? call : ""), "application/json");
    g_free(call);
    return;
  }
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
  webkit_uri_scheme_request_finish(
      request, stream, static_cast<gint64>(g_bytes_get_size(it->second)), content_type(it->first));
  g_object_unref(stream);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  std::string route = "none";
  std::string info_file;
  int next = 1;
  for (; next + 1 < argc; next += 2) {
    const std::string option = argv[next];
    if (option == "--route") {
      route = argv[next + 1];
    } else if (option == "--installer-info") {
      info_file = argv[next + 1];
    } else {
      break;
    }
  }
  const std::map<std::string, std::string> bridges = {{"none", in_page_bridge()},
                                                      {"post", kPostBridge},
                                                      {"reply", kReplyBridge},
                                                      {"sync", kSyncBridge}};
  if (argc - next != 1 || !bridges.contains(route)) {
    std::fprintf(stderr,
                 "usage: bare_window [--route none|post|reply|sync] [--installer-info FILE] "
                 "<folder of the built page>\n");
    return 2;
  }
  if (!info_file.empty()) {
    g_installer_info = read_file(info_file);
    while (!g_installer_info.empty() &&
           std::isspace(static_cast<unsigned char>(g_installer_info.back())))
      g_installer_info.pop_back();
    if (g_installer_info.empty()) g_installer_info = "null";
  }
  argv[next - 1] = argv[0];
  argv += next - 1;
  argc -= next - 1;
  for (const auto& e : fs::recursive_directory_iterator(argv[1])) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = read_file(e.path());
    g_files[fs::relative(e.path(), argv[1]).string()] = g_bytes_new(bytes.data(), bytes.size());
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (route == "reply") {
    g_signal_connect(ucm, "script-message-with-reply-received::shell", G_CALLBACK(answer_message),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "shell", nullptr);
  }
  WebKitUserScript* bridge =
      webkit_user_script_new(bridges.at(route).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, rgba);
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
