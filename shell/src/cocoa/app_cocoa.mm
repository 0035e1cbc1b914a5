// The AppKit + WKWebView backend of the application: the standard menu, windows with their web
// views, the app-local scheme, the bridge transport and the page's alert/confirm.
#include <dispatch/dispatch.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host.h"
#include "service_support.hpp"
#include "page_scripts.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/event_loop.hpp"
#include "shell/permissions.hpp"

namespace shell {

// ---- Texts and ServiceHost -----------------------------------------------------------------

NSString* ns_string(std::string_view text) {
  NSString* s = [[NSString alloc] initWithBytes:text.data()
                                         length:text.size()
                                       encoding:NSUTF8StringEncoding];
  return s ? s : @"";
}

std::string std_string(NSString* text) {
  const char* bytes = text.UTF8String;
  return bytes ? std::string(bytes) : std::string();
}

WindowEntry* ServiceHost::window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label == label && w->window) return w.get();
  }
  return nullptr;
}

WindowEntry& ServiceHost::add_window(std::string label) {
  windows_.push_back(std::make_unique<WindowEntry>());
  windows_.back()->label = std::move(label);
  return *windows_.back();
}

WindowEntry* ServiceHost::entry_for(NSWindow* window) {
  for (auto& w : windows_) {
    if (window && w->window == window) return w.get();
  }
  return nullptr;
}

bool ServiceHost::has_windows() const {
  return std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return w->window; });
}

}  // namespace shell

// ---- Objective-C parts ---------------------------------------------------------------------

// A window without a title bar cannot become key by default, and then the page's text fields
// would never get the keyboard.
@interface ShellWindow : NSWindow
@end

@implementation ShellWindow
- (BOOL)canBecomeKeyWindow {
  return YES;
}
- (BOOL)canBecomeMainWindow {
  return YES;
}
@end

@interface ShellSchemeHandler : NSObject <WKURLSchemeHandler>
- (instancetype)initWithImpl:(shell::App::Impl*)impl;
@end

@interface ShellBridgeHandler : NSObject <WKScriptMessageHandlerWithReply>
- (instancetype)initWithImpl:(shell::App::Impl*)impl label:(NSString*)label;
@end

@interface ShellWebDelegate : NSObject <WKNavigationDelegate, WKUIDelegate, NSWindowDelegate>
- (instancetype)initWithImpl:(shell::App::Impl*)impl label:(NSString*)label;
@end

@interface ShellAppDelegate : NSObject <NSApplicationDelegate>
- (instancetype)initWithImpl:(shell::App::Impl*)impl;
@end

namespace shell {

namespace {

// Whether this process was started with --automation. Read only in test builds, where the
// context allows automation at all; a release build never looks at its arguments.
bool started_for_automation() {
  return [NSProcessInfo.processInfo.arguments containsObject:@"--automation"];
}

// Answers a page call through WebKit's reply block, on the main thread, whichever thread the
// answer comes from: WebKit is main-thread only.
Reply::Sink make_sink(void (^reply_handler)(id _Nullable, NSString* _Nullable)) {
  void (^handler)(id _Nullable, NSString* _Nullable) = [reply_handler copy];
  return [handler](bool ok, std::string payload) {
    NSString* text = ns_string(encode_reply(ok, payload));
    if (NSThread.isMainThread) {
      handler(text, nil);
      return;
    }
    dispatch_async(dispatch_get_main_queue(), ^{
      handler(text, nil);
    });
  };
}

NSString* application_name(const Identity& identity) {
  id name = [NSBundle.mainBundle objectForInfoDictionaryKey:@"CFBundleDisplayName"];
  if ([name isKindOfClass:[NSString class]] && [static_cast<NSString*>(name) length] > 0)
    return name;
  return ns_string(identity.product_name);
}

NSMenuItem* add_item(NSMenu* menu, NSString* title, SEL action, NSString* key) {
  NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:title action:action keyEquivalent:key];
  [menu addItem:item];
  return item;
}

void add_submenu(NSMenu* bar, NSMenu* menu) {
  add_item(bar, menu.title, nullptr, @"").submenu = menu;
}

// The standard application menu: the application's own items, Edit (the web view's text fields
// need its key equivalents for copy and paste) and Window.
NSMenu* standard_menu(NSString* app_name) {
  NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];

  NSMenu* app_menu = [[NSMenu alloc] initWithTitle:app_name];
  add_item(app_menu, [@"About " stringByAppendingString:app_name],
           @selector(orderFrontStandardAboutPanel:), @"");
  [app_menu addItem:[NSMenuItem separatorItem]];
  NSMenu* services = [[NSMenu alloc] initWithTitle:@"Services"];
  add_submenu(app_menu, services);
  NSApp.servicesMenu = services;
  [app_menu addItem:[NSMenuItem separatorItem]];
  add_item(app_menu, [@"Hide " stringByAppendingString:app_name], @selector(hide:), @"h");
  NSMenuItem* hide_others =
      add_item(app_menu, @"Hide Others", @selector(hideOtherApplications:), @"h");
  hide_others.keyEquivalentModifierMask = NSEventModifierFlagOption | NSEventModifierFlagCommand;
  add_item(app_menu, @"Show All", @selector(unhideAllApplications:), @"");
  [app_menu addItem:[NSMenuItem separatorItem]];
  add_item(app_menu, [@"Quit " stringByAppendingString:app_name], @selector(terminate:), @"q");
  add_submenu(bar, app_menu);

  NSMenu* edit = [[NSMenu alloc] initWithTitle:@"Edit"];
  add_item(edit, @"Undo", NSSelectorFromString(@"undo:"), @"z");
  add_item(edit, @"Redo", NSSelectorFromString(@"redo:"), @"Z");
  [edit addItem:[NSMenuItem separatorItem]];
  add_item(edit, @"Cut", @selector(cut:), @"x");
  add_item(edit, @"Copy", @selector(copy:), @"c");
  add_item(edit, @"Paste", @selector(paste:), @"v");
  add_item(edit, @"Select All", @selector(selectAll:), @"a");
  add_submenu(bar, edit);

  NSMenu* window_menu = [[NSMenu alloc] initWithTitle:@"Window"];
  add_item(window_menu, @"Minimize", @selector(performMiniaturize:), @"m");
  add_item(window_menu, @"Close", @selector(performClose:), @"w");
  add_submenu(bar, window_menu);
  NSApp.windowsMenu = window_menu;
  return bar;
}

}  // namespace

// ---- App::Impl -----------------------------------------------------------------------------

struct App::Impl {
  std::shared_ptr<EventLoop> loop;
  Context context;
  std::vector<std::unique_ptr<Service>> services;
  std::unique_ptr<Dispatcher> dispatcher;
  ServiceHost host;
  bool automation = false;
  ShellAppDelegate* app_delegate = nil;  // NSApp holds its delegate weakly
  ShellSchemeHandler* scheme_handler = nil;
  NSMutableArray* delegates = [NSMutableArray array];  // window and web view delegates are weak
  id mouse_monitor = nil;

  ~Impl() {
    if (mouse_monitor) [NSEvent removeMonitor:mouse_monitor];
    for (auto& w : host.windows()) {
      if (w->window) {
        w->window.delegate = nil;
        [w->window close];
      }
    }
  }

  std::string entry_url(const WindowConfig& config) const { return shell::entry_url(context, config); }
  bool may_navigate_to(std::string_view uri) const { return shell::may_navigate_to(context, uri); }

  bool has_dialog_service() const {
    return std::any_of(services.begin(), services.end(),
                       [](const auto& s) { return s->name() == "dialog"; });
  }

  void window_closed(const std::string& label) {
    if (WindowEntry* entry = host.window(label)) {
      entry->window = nil;
      entry->view = nil;
      entry->last_mouse_down = nil;
    }
    if (!host.has_windows()) loop->quit();
  }

  void watch_mouse() {
    // A drag asked for over the bridge starts from the press that led to it; the press still
    // goes on to the page.
    mouse_monitor = [NSEvent
        addLocalMonitorForEventsMatchingMask:NSEventMaskLeftMouseDown | NSEventMaskLeftMouseUp
                                     handler:^NSEvent*(NSEvent* event) {
                                       if (WindowEntry* entry = host.entry_for(event.window)) {
                                         entry->last_mouse_down =
                                             event.type == NSEventTypeLeftMouseDown ? event : nil;
                                       }
                                       return event;
                                     }];
  }

  std::expected<void, std::string> create_windows();
  std::expected<void, std::string> create_window(const WindowConfig& config);
};

}  // namespace shell

// ---- The app-local scheme ------------------------------------------------------------------

@implementation ShellSchemeHandler {
  shell::App::Impl* _impl;
}

- (instancetype)initWithImpl:(shell::App::Impl*)impl {
  if ((self = [super init])) _impl = impl;
  return self;
}

// Answers every request exactly once, before returning: nothing is left for stop to cancel.
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  (void)webView;
  NSURL* url = task.request.URL;
  // The path as it was sent: the lookup decodes escapes itself, and only once.
  NSURLComponents* parts = [NSURLComponents componentsWithURL:url resolvingAgainstBaseURL:NO];
  const std::string path = parts ? shell::std_string(parts.percentEncodedPath) : std::string();

  NSInteger status = 200;
  std::string type;
  NSData* body = nil;
  if (const shell::Asset* asset = shell::find_asset(_impl->context.assets, path)) {
    if (auto bytes = shell::decompress_asset(*asset)) {
      type = shell::content_type_for(asset->path);
      body = [NSData dataWithBytes:bytes->data() length:bytes->size()];
    } else {
      status = 500;
      type = "text/plain";
      body = [NSData dataWithBytes:bytes.error().data() length:bytes.error().size()];
    }
  } else {
    static constexpr std::string_view kMissing = "Not found";
    status = 404;
    type = "text/plain";
    body = [NSData dataWithBytes:kMissing.data() length:kMissing.size()];
  }

  NSDictionary<NSString*, NSString*>* headers = @{
    @"Content-Type" : shell::ns_string(type),
    @"Content-Length" : [NSString stringWithFormat:@"%lu", static_cast<unsigned long>(body.length)],
  };
  NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:url
                                                            statusCode:status
                                                           HTTPVersion:@"HTTP/1.1"
                                                          headerFields:headers];
  [task didReceiveResponse:response];
  [task didReceiveData:body];
  [task didFinish];
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  (void)webView;
  (void)task;
}

@end

// ---- The bridge ----------------------------------------------------------------------------

@implementation ShellBridgeHandler {
  shell::App::Impl* _impl;
  std::string _label;
}

- (instancetype)initWithImpl:(shell::App::Impl*)impl label:(NSString*)label {
  if ((self = [super init])) {
    _impl = impl;
    _label = shell::std_string(label);
  }
  return self;
}

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable, NSString* _Nullable))replyHandler {
  (void)controller;
  shell::Reply answer(shell::make_sink(replyHandler));

  // Only the application's own page, in its top frame, speaks for the window.
  shell::WindowEntry* entry = _impl->host.window(_label);
  const std::string uri =
      entry && entry->view ? shell::std_string(entry->view.URL.absoluteString) : std::string();
  if (!entry || !message.frameInfo.mainFrame || uri.empty() || !_impl->may_navigate_to(uri)) {
    answer.reject("Calls are accepted only from the application's own page");
    return;
  }
  if (![message.body isKindOfClass:[NSString class]]) {
    answer.reject("Malformed call: not a JSON text");
    return;
  }
  auto request = shell::parse_request(shell::std_string(static_cast<NSString*>(message.body)));
  if (!request) {
    answer.reject(request.error());
    return;
  }
  _impl->dispatcher->dispatch(shell::Invoke{std::move(request->name), std::move(request->args),
                                            std::move(answer), entry->label});
}

@end

// ---- Navigation, page dialogs and the window's end -----------------------------------------

@implementation ShellWebDelegate {
  shell::App::Impl* _impl;
  std::string _label;
}

- (instancetype)initWithImpl:(shell::App::Impl*)impl label:(NSString*)label {
  if ((self = [super init])) {
    _impl = impl;
    _label = shell::std_string(label);
  }
  return self;
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  (void)webView;
  // A request for a new window (target="_blank") gets none; the opener's script has handed
  // qualifying links to the system already.
  if (!action.targetFrame) {
    decisionHandler(WKNavigationActionPolicyCancel);
    return;
  }
  const std::string uri = shell::std_string(action.request.URL.absoluteString);
  decisionHandler(_impl->may_navigate_to(uri) ? WKNavigationActionPolicyAllow
                                              : WKNavigationActionPolicyCancel);
}

- (nullable WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)features {
  (void)webView;
  (void)configuration;
  (void)action;
  (void)features;
  return nil;
}

// Whether the page in this window may have its alert/confirm shown as the dialog service's box.
- (BOOL)mayShowBox:(BOOL)confirm {
  shell::WindowEntry* entry = _impl->host.window(_label);
  return entry && _impl->has_dialog_service() &&
         shell::call_allowed(_impl->dispatcher->permissions(), entry->label,
                             confirm ? "dialog.confirm" : "dialog.message", shell::Json::object());
}

- (std::string)windowTitle {
  shell::WindowEntry* entry = _impl->host.window(_label);
  return entry ? shell::std_string(entry->window.title) : std::string();
}

- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler {
  (void)webView;
  (void)frame;
  void (^done)(void) = [completionHandler copy];
  // Refused: the page gets the answer of a dismissed box, and nothing is shown.
  if (![self mayShowBox:NO]) {
    done();
    return;
  }
  shell::show_message_box([self windowTitle], shell::std_string(message), "info", false,
                          [done](bool) { done(); });
}

- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL))completionHandler {
  (void)webView;
  (void)frame;
  void (^done)(BOOL) = [completionHandler copy];
  if (![self mayShowBox:YES]) {
    done(NO);
    return;
  }
  shell::show_message_box([self windowTitle], shell::std_string(message), "info", true,
                          [done](bool ok) { done(ok ? YES : NO); });
}

// window.close() from the page.
- (void)webViewDidClose:(WKWebView*)webView {
  (void)webView;
  if (shell::WindowEntry* entry = _impl->host.window(_label)) [entry->window close];
}

- (void)windowWillClose:(NSNotification*)notification {
  (void)notification;
  _impl->window_closed(_label);
}

@end

// ---- The application's start ---------------------------------------------------------------

@implementation ShellAppDelegate {
  shell::App::Impl* _impl;
}

- (instancetype)initWithImpl:(shell::App::Impl*)impl {
  if ((self = [super init])) _impl = impl;
  return self;
}

// The loop is ready: the windows of the context are created now.
- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  (void)notification;
  if (auto made = _impl->create_windows(); !made) {
    std::fprintf(stderr, "Failed to setup app: %s\n", made.error().c_str());
    std::exit(101);
  }
  if (!_impl->host.has_windows()) _impl->loop->quit();
}

// The end of the process is the loop's end; the last window's closing brings it.
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)application {
  (void)application;
  return NO;
}

@end

namespace shell {

std::expected<void, std::string> App::Impl::create_windows() {
  for (const auto& config : context.windows) {
    if (auto made = create_window(config); !made) return made;
  }
  return {};
}

std::expected<void, std::string> App::Impl::create_window(const WindowConfig& config) {
  if (host.window(config.label))
    return std::unexpected("a window labelled \"" + config.label + "\" already exists");
  if (!context.dev_url && !find_asset(context.assets, config.url))
    return std::unexpected("the built-in files hold no page for \"" + config.url + "\"");

  NSString* label = ns_string(config.label);
  WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
  // Nothing of the page (cache, storage, cookies) is written to the user's disk.
  configuration.websiteDataStore = [WKWebsiteDataStore nonPersistentDataStore];
  [configuration setURLSchemeHandler:scheme_handler forURLScheme:ns_string(kAppScheme)];

  WKUserContentController* content = configuration.userContentController;
  [content addScriptMessageHandlerWithReply:[[ShellBridgeHandler alloc] initWithImpl:this
                                                                               label:label]
                               contentWorld:WKContentWorld.pageWorld
                                       name:ns_string(kBridgeHandlerName)];
  auto add_script = [&](const std::string& source) {
    if (source.empty()) return;
    WKUserScript* script =
        [[WKUserScript alloc] initWithSource:ns_string(source)
                               injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                            forMainFrameOnly:YES];
    [content addUserScript:script];
  };
  add_script(bridge_script());
  for (const auto& service : services) add_script(service->page_script());

  const NSRect content_rect = NSMakeRect(0, 0, config.width, config.height);
  WKWebView* view = [[WKWebView alloc] initWithFrame:content_rect configuration:configuration];
  if (!view) return std::unexpected(std::string("the web view could not be created"));
  if (!context.user_agent.empty()) view.customUserAgent = ns_string(context.user_agent);
  if (automation) {
    // No WebDriver reaches an embedded WKWebView; a test build can at least be inspected.
    if (@available(macOS 13.3, *)) view.inspectable = YES;
  }
  if (!config.file_drop) [view unregisterDraggedTypes];

  NSWindowStyleMask style = config.decorated
                                ? NSWindowStyleMaskTitled | NSWindowStyleMaskFullSizeContentView
                                : NSWindowStyleMaskBorderless;
  if (config.closable && config.decorated) style |= NSWindowStyleMaskClosable;
  if (config.minimizable) style |= NSWindowStyleMaskMiniaturizable;
  if (config.resizable) style |= NSWindowStyleMaskResizable;
  ShellWindow* window = [[ShellWindow alloc] initWithContentRect:content_rect
                                                       styleMask:style
                                                         backing:NSBackingStoreBuffered
                                                           defer:NO];
  if (!window) return std::unexpected(std::string("the window could not be created"));
  // Owned here, not by AppKit's own release on close.
  window.releasedWhenClosed = NO;
  window.title = ns_string(config.title);
  window.hasShadow = config.shadow;
  if (config.always_on_top) window.level = NSFloatingWindowLevel;
  if (config.min_width || config.min_height)
    window.contentMinSize = NSMakeSize(config.min_width.value_or(0), config.min_height.value_or(0));
  if (config.max_width || config.max_height)
    window.contentMaxSize = NSMakeSize(config.max_width.value_or(FLT_MAX),
                                       config.max_height.value_or(FLT_MAX));

  if (config.transparent) {
    window.opaque = NO;
    window.backgroundColor = NSColor.clearColor;
    // WKWebView has no public switch for its own white background on macOS 11. Key-value coding
    // of "drawsBackground" reaches the view's setter; asked first, so a system without it keeps
    // a drawn background instead of raising. underPageBackgroundColor (macOS 12) only colours
    // the area shown when the page is scrolled past its edge, and is cleared too.
    if ([view respondsToSelector:NSSelectorFromString(@"_setDrawsBackground:")] ||
        [view respondsToSelector:NSSelectorFromString(@"setDrawsBackground:")]) {
      [view setValue:@(NO) forKey:@"drawsBackground"];
    }
    if (@available(macOS 12.0, *)) view.underPageBackgroundColor = NSColor.clearColor;
  }

  ShellWebDelegate* delegate = [[ShellWebDelegate alloc] initWithImpl:this label:label];
  [delegates addObject:delegate];
  view.navigationDelegate = delegate;
  view.UIDelegate = delegate;
  window.delegate = delegate;
  window.contentView = view;

  if (config.center) {
    [window center];
  } else {
    // No position of our own: the system's cascade from the top-left of the visible screen, as
    // for any new document window.
    NSScreen* screen = NSScreen.mainScreen ? NSScreen.mainScreen : window.screen;
    const NSRect visible = screen.visibleFrame;
    [window cascadeTopLeftFromPoint:NSMakePoint(NSMinX(visible), NSMaxY(visible))];
  }

  WindowEntry& entry = host.add_window(config.label);
  entry.window = window;
  entry.view = view;

  NSURL* url = [NSURL URLWithString:ns_string(entry_url(config))];
  if (!url) return std::unexpected("the start address " + entry_url(config) + " is not valid");
  [view loadRequest:[NSURLRequest requestWithURL:url]];

  if (config.fullscreen) [window toggleFullScreen:nil];
  if (config.maximized) [window zoom:nil];
  if (config.visible) {
    if (config.focused) {
      [NSApp activateIgnoringOtherApps:YES];
      [window makeKeyAndOrderFront:nil];
      [window makeFirstResponder:view];
    } else {
      [window orderFront:nil];
    }
  }
  return {};
}

// ---- App and AppBuilder --------------------------------------------------------------------

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

void App::run() { impl_->loop->run(); }

std::expected<App, std::string> AppBuilder::build(Context context) {
  if (!NSThread.isMainThread)
    return std::unexpected(std::string("the application must be built on the main thread"));

  auto impl = std::make_unique<App::Impl>();
  impl->loop = EventLoop::create();
  if (!NSApp) return std::unexpected(std::string("the application object could not be created"));
  impl->automation = context.automation && started_for_automation();
  impl->services.push_back(app_service(context.identity));
  impl->services.push_back(window_service());
  for (auto& s : services_) {
    if (!s) return std::unexpected(std::string("a service was registered empty"));
    impl->services.push_back(std::move(s));
  }
  services_.clear();
  impl->dispatcher = std::make_unique<Dispatcher>(impl->services, context.permissions,
                                                  std::move(handler_), AppHandle(impl->loop));
  impl->context = std::move(context);

  // A plain executable (outside a bundle) would otherwise start without menu or Dock icon.
  [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
  NSApp.mainMenu = standard_menu(application_name(impl->context.identity));
  impl->app_delegate = [[ShellAppDelegate alloc] initWithImpl:impl.get()];
  NSApp.delegate = impl->app_delegate;
  impl->scheme_handler = [[ShellSchemeHandler alloc] initWithImpl:impl.get()];
  impl->watch_mouse();
  for (auto& s : impl->services) s->start(impl->host);
  return App(std::move(impl));
}

}  // namespace shell
