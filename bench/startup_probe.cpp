// Preloaded (LD_PRELOAD) into a measured process: when a web view loads its first page, it adds
// an observer that reports the moment the page shows its menu screen (an element gets the class
// "mounted"). The moment, CLOCK_MONOTONIC in nanoseconds, is appended to the file named by
// HARMOLOOM_PROBE_OUT. The measured programs carry no code of their own for this.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

namespace {

constexpr const char* kHandler = "harmoloomProbe";
constexpr const char* kObserver = R"((() => {
  const seen = () => document.querySelector('.mounted') !== null;
  const report = () => window.webkit.messageHandlers.harmoloomProbe.postMessage('mounted');
  const observer = new MutationObserver(() => {
    if (seen()) { observer.disconnect(); report(); }
  });
  observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
})();)";

void on_mounted(WebKitUserContentManager*, gpointer, gpointer) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* out = std::getenv("HARMOLOOM_PROBE_OUT");
  if (!out) return;
  const std::string line =
      "mounted " + std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec) + "\n";
  const int fd = open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

void attach(WebKitWebView* view) {
  static bool attached = false;
  if (attached) return;
  attached = true;
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  if (!ucm) return;
  g_signal_connect(ucm, "script-message-received::harmoloomProbe", G_CALLBACK(on_mounted), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, kHandler);
  WebKitUserScript* script =
      webkit_user_script_new(kObserver, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using Real = void (*)(WebKitWebView*, const gchar*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  attach(view);
  real(view, uri);
}
