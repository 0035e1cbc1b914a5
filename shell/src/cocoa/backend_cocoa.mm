// The AppKit + WKWebView backend: the standard menu, windows with their web views, the app-local
// scheme, navigation and page-dialog hooks, the window's size and drag, and the application's end.
#include "backend_cocoa.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cfloat>
#include <cmath>

#include "shell/assets.hpp"
#include "shell/event_loop.hpp"

namespace shell {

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

void perform_on_main(void (^block)(void)) {
  CFRunLoopRef main = CFRunLoopGetMain();
  CFRunLoopPerformBlock(main, kCFRunLoopCommonModes, block);
  CFRunLoopWakeUp(main);
}

void activate_application() {
  // From macOS 14 the older call no longer brings the application forward.
  if (@available(macOS 14.0, *)) {
    [NSApp activate];
  } else {
    [NSApp activateIgnoringOtherApps:YES];
  }
}

}  // namespace shell

// A window without a title bar cannot become key by default, and then the page's text fields
// would never get the keyboard. Without title-bar buttons AppKit also refuses Close and Minimize
// (Cmd-W, Cmd-M) with a beep; the window does them itself.
@interface ShellWindow : NSWindow
@property(nonatomic) BOOL shellClosable;
@property(nonatomic) BOOL shellMinimizable;
@end

@implementation ShellWindow
- (BOOL)canBecomeKeyWindow {
  return YES;
}
- (BOOL)canBecomeMainWindow {
  return YES;
}
- (void)performClose:(id)sender {
  (void)sender;
  if (!self.shellClosable) {
    NSBeep();
    return;
  }
  id<NSWindowDelegate> delegate = self.delegate;
  if ([delegate respondsToSelector:@selector(windowShouldClose:)] &&
      ![delegate windowShouldClose:self])
    return;
  // Held across -close: the delegate's windowWillClose: lets go of the backend's reference.
  NSWindow* keep = self;
  [keep close];
}
- (void)performMiniaturize:(id)sender {
  if (!self.shellMinimizable) {
    NSBeep();
    return;
  }
  [self miniaturize:sender];
}
- (BOOL)validateMenuItem:(NSMenuItem*)item {
  if (item.action == @selector(performClose:)) return self.shellClosable;
  if (item.action == @selector(performMiniaturize:)) return self.shellMinimizable;
  return [super validateMenuItem:item];
}
@end

// The app-local scheme of one window. A task WebKit has stopped must not be answered any more.
@interface ShellSchemeHandler : NSObject <WKURLSchemeHandler>
- (instancetype)initWithBackend:(shell::CocoaBackend*)backend window:(shell::WindowId)window;
- (BOOL)isLive:(id<WKURLSchemeTask>)task;
- (void)forget:(id<WKURLSchemeTask>)task;
@end

@interface ShellWindowDelegate : NSObject <WKNavigationDelegate, WKUIDelegate, NSWindowDelegate>
- (instancetype)initWithBackend:(shell::CocoaBackend*)backend window:(shell::WindowId)window;
@end

@interface ShellAppDelegate : NSObject <NSApplicationDelegate>
- (instancetype)initWithBackend:(shell::CocoaBackend*)backend;
@end

namespace shell {
namespace {

constexpr NSUInteger kMaxCallBytes = 64 * 1024 * 1024;

// One scheme task until it is answered; one dropped unanswered fails its load.
struct PendingTask {
  ShellSchemeHandler* handler;
  id<WKURLSchemeTask> task;

  PendingTask(ShellSchemeHandler* h, id<WKURLSchemeTask> t) : handler(h), task(t) {}
  PendingTask(const PendingTask&) = delete;
  PendingTask& operator=(const PendingTask&) = delete;
  ~PendingTask() {
    if (!task || !NSThread.isMainThread || ![handler isLive:task]) return;
    [task didFailWithError:[NSError errorWithDomain:NSURLErrorDomain
                                               code:NSURLErrorCancelled
                                           userInfo:nil]];
    [handler forget:task];
  }

  void finish(const SchemeResponse& answer) {
    id<WKURLSchemeTask> t = task;
    task = nil;
    if (![handler isLive:t]) return;
    [handler forget:t];
    NSMutableDictionary<NSString*, NSString*>* headers = [NSMutableDictionary dictionary];
    headers[@"Content-Type"] = ns_string(answer.content_type);
    headers[@"Content-Length"] =
        [NSString stringWithFormat:@"%lu", static_cast<unsigned long>(answer.body.size())];
    if (!answer.allow_origin.empty())
      headers[@"Access-Control-Allow-Origin"] = ns_string(answer.allow_origin);
    NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:t.request.URL
                                                              statusCode:answer.status
                                                             HTTPVersion:@"HTTP/1.1"
                                                            headerFields:headers];
    [t didReceiveResponse:response];
    [t didReceiveData:[NSData dataWithBytes:answer.body.data() length:answer.body.size()]];
    [t didFinish];
  }
};

// A request's body, whichever way WebKit hands it over; nothing when it cannot be read whole.
std::optional<std::string> request_body(NSURLRequest* request) {
  if (NSData* body = request.HTTPBody) {
    if (body.length > kMaxCallBytes) return std::nullopt;
    return std::string(static_cast<const char*>(body.bytes), body.length);
  }
  NSInputStream* stream = request.HTTPBodyStream;
  if (!stream) return std::string();
  std::string body;
  uint8_t chunk[16 * 1024];
  [stream open];
  for (;;) {
    const NSInteger n = [stream read:chunk maxLength:sizeof chunk];
    if (n < 0 || body.size() + static_cast<NSUInteger>(n) > kMaxCallBytes) {
      [stream close];
      return std::nullopt;
    }
    if (n == 0) break;
    body.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
  }
  [stream close];
  return body;
}

NSString* application_name(const std::string& fallback) {
  id name = [NSBundle.mainBundle objectForInfoDictionaryKey:@"CFBundleDisplayName"];
  if ([name isKindOfClass:[NSString class]] && [static_cast<NSString*>(name) length] > 0)
    return name;
  return ns_string(fallback);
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
}  // namespace shell

@implementation ShellSchemeHandler {
  shell::CocoaBackend* _backend;
  shell::WindowId _window;
  NSMutableSet* _live;
}

- (instancetype)initWithBackend:(shell::CocoaBackend*)backend window:(shell::WindowId)window {
  if ((self = [super init])) {
    _backend = backend;
    _window = window;
    _live = [NSMutableSet set];
  }
  return self;
}

- (BOOL)isLive:(id<WKURLSchemeTask>)task {
  return task && [_live containsObject:task];
}

- (void)forget:(id<WKURLSchemeTask>)task {
  [_live removeObject:task];
}

- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  (void)webView;
  [_live addObject:task];
  auto pending = std::make_unique<shell::PendingTask>(self, task);
  shell::BackendEvents* events = _backend->events();
  if (!events || !_backend->find(_window)) return;  // failed by `pending`
  NSURLRequest* request = task.request;
  // The path as it was sent: the lookup decodes escapes itself, and only once.
  NSURLComponents* parts = [NSURLComponents componentsWithURL:request.URL
                                      resolvingAgainstBaseURL:NO];
  shell::SchemeRequest r;
  if (request.HTTPMethod) r.method = shell::std_string(request.HTTPMethod);
  if (parts) r.path = shell::std_string(parts.percentEncodedPath);
  r.origin = shell::std_string([request valueForHTTPHeaderField:@"Origin"]);
  r.referrer = shell::std_string([request valueForHTTPHeaderField:@"Referer"]);
  if (r.method == "POST") r.body = shell::request_body(request);
  events->scheme_request(
      _window, std::move(r),
      [pending = std::move(pending)](shell::SchemeResponse answer) { pending->finish(answer); });
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  (void)webView;
  [_live removeObject:task];
}

@end

@implementation ShellWindowDelegate {
  shell::CocoaBackend* _backend;
  shell::WindowId _window;
}

- (instancetype)initWithBackend:(shell::CocoaBackend*)backend window:(shell::WindowId)window {
  if ((self = [super init])) {
    _backend = backend;
    _window = window;
  }
  return self;
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  (void)webView;
  // A request for a new window (target="_blank") gets none; the opener's script has handed
  // qualifying links to the system already.
  shell::BackendEvents* events = _backend->events();
  const bool allowed =
      action.targetFrame && events &&
      events->may_navigate(_window, shell::std_string(action.request.URL.absoluteString));
  decisionHandler(allowed ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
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

- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler {
  (void)webView;
  (void)frame;
  void (^done)(void) = [completionHandler copy];
  shell::BackendEvents* events = _backend->events();
  if (!events) return done();
  events->script_dialog(_window, false, shell::std_string(message), [done](bool) { done(); });
}

- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL))completionHandler {
  (void)webView;
  (void)frame;
  void (^done)(BOOL) = [completionHandler copy];
  shell::BackendEvents* events = _backend->events();
  if (!events) return done(NO);
  events->script_dialog(_window, true, shell::std_string(message),
                        [done](bool ok) { done(ok ? YES : NO); });
}

// window.close() from the page.
- (void)webViewDidClose:(WKWebView*)webView {
  (void)webView;
  _backend->close(_window);
}

// Without this the window would stay, empty and transparent, after its page's process ended.
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  (void)webView;
  if (shell::BackendEvents* events = _backend->events()) events->web_process_ended(_window);
}

- (void)windowWillClose:(NSNotification*)notification {
  (void)notification;
  _backend->closed(_window);
}

@end

@implementation ShellAppDelegate {
  shell::CocoaBackend* _backend;
}

- (instancetype)initWithBackend:(shell::CocoaBackend*)backend {
  if ((self = [super init])) _backend = backend;
  return self;
}

// The loop is ready: the core makes its windows now.
- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  (void)notification;
  if (shell::BackendEvents* events = _backend->events()) events->loop_ready();
}

// Logging out, restarting and shutting down ask here as Quit does, so the answer is never
// NSTerminateCancel: that calls off the whole logout, and the system tells the user this
// application did. With nothing long running the process ends now, through AppKit. While a long
// call runs (an install, an uninstall) the answer waits until the last one has ended, so that it
// is never cut short; the loop's end then gives it.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  (void)sender;
  shell::BackendEvents* events = _backend->events();
  if (!events || events->quit_requested()) return NSTerminateNow;
  shell::reply_to_termination_when_loop_ends();
  return NSTerminateLater;
}

// The end of the process is the loop's end; the last window's closing brings it.
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)application {
  (void)application;
  return NO;
}

@end

namespace shell {

CocoaBackend::CocoaBackend() : loop_(EventLoop::create()) {}

CocoaBackend::~CocoaBackend() {
  events_ = nullptr;  // the core is going: nothing more is reported
  if (mouse_monitor_) [NSEvent removeMonitor:mouse_monitor_];
  for (auto& [key, w] : windows_) {
    [w.release_timer invalidate];
    NSWindow* window = w.window;
    if (!window) continue;
    window.delegate = nil;
    [window close];
  }
}

CocoaBackend::Window* CocoaBackend::find(WindowId wid) {
  auto found = windows_.find(wid);
  return found != windows_.end() && found->second.window ? &found->second : nullptr;
}

void CocoaBackend::closed(WindowId wid) {
  if (Window* w = find(wid)) {
    [w->release_timer invalidate];
    *w = Window{};
  }
  if (events_) events_->window_closed(wid);
}

platform::Result<> CocoaBackend::start(const BackendSettings& settings, BackendEvents& events) {
  if (!NSThread.isMainThread)
    return std::unexpected(std::string("the application must be built on the main thread"));
  if (!NSApp) return std::unexpected(std::string("the application object could not be created"));
  settings_ = settings;
  events_ = &events;
  // A plain executable (outside a bundle) would otherwise start without menu or Dock icon.
  [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
  NSApp.mainMenu = standard_menu(application_name(settings.app_name));
  app_delegate_ = [[ShellAppDelegate alloc] initWithBackend:this];
  NSApp.delegate = app_delegate_;
  // A drag asked for over the bridge starts from the press that led to it; the press still goes
  // on to the page.
  mouse_monitor_ = [NSEvent
      addLocalMonitorForEventsMatchingMask:NSEventMaskLeftMouseDown | NSEventMaskLeftMouseUp
                                   handler:^NSEvent*(NSEvent* event) {
                                     for (auto& [key, w] : windows_) {
                                       if (w.window && w.window == event.window)
                                         w.last_mouse_down =
                                             event.type == NSEventTypeLeftMouseDown ? event : nil;
                                     }
                                     return event;
                                   }];
  return {};
}

platform::Result<> CocoaBackend::create_window(WindowId wid, const WindowConfig& config) {
  WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
  // Nothing of the page (cache, storage, cookies) is written to the user's disk.
  configuration.websiteDataStore = [WKWebsiteDataStore nonPersistentDataStore];
  // Without this, Tab in WebKit reaches text fields only (unless the user turned on keyboard
  // navigation system-wide): every button and switch of the page must be reachable by Tab.
  configuration.preferences.tabFocusesLinks = YES;
  [configuration setURLSchemeHandler:[[ShellSchemeHandler alloc] initWithBackend:this window:wid]
                        forURLScheme:ns_string(kAppScheme)];

  const NSRect content_rect = NSMakeRect(0, 0, config.width, config.height);
  WKWebView* view = [[WKWebView alloc] initWithFrame:content_rect configuration:configuration];
  if (!view) return std::unexpected(std::string("the web view could not be created"));
  if (!settings_.user_agent.empty()) view.customUserAgent = ns_string(settings_.user_agent);
  if (settings_.automation) {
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
  window.shellClosable = config.closable;
  window.shellMinimizable = config.minimizable;
  window.title = ns_string(config.title);
  window.hasShadow = config.shadow;
  if (config.always_on_top) window.level = NSFloatingWindowLevel;
  if (config.min_width || config.min_height)
    window.contentMinSize = NSMakeSize(config.min_width.value_or(0), config.min_height.value_or(0));
  if (config.max_width || config.max_height)
    window.contentMaxSize =
        NSMakeSize(config.max_width.value_or(FLT_MAX), config.max_height.value_or(FLT_MAX));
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

  ShellWindowDelegate* delegate = [[ShellWindowDelegate alloc] initWithBackend:this window:wid];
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
  windows_[wid] = Window{window, view, delegate, nil};
  if (config.fullscreen) [window toggleFullScreen:nil];
  if (config.maximized) [window zoom:nil];
  return {};
}

void CocoaBackend::add_script(WindowId wid, const std::string& source) {
  Window* w = find(wid);
  if (!w) return;
  WKUserScript* script =
      [[WKUserScript alloc] initWithSource:ns_string(source)
                             injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                          forMainFrameOnly:YES];
  [w->view.configuration.userContentController addUserScript:script];
}

platform::Result<> CocoaBackend::load(WindowId wid, const std::string& url) {
  Window* w = find(wid);
  if (!w) return std::unexpected(std::string("the window is gone"));
  NSURL* address = [NSURL URLWithString:ns_string(url)];
  if (!address) return std::unexpected("the start address " + url + " is not valid");
  [w->view loadRequest:[NSURLRequest requestWithURL:address]];
  return {};
}

void CocoaBackend::show(WindowId wid, bool focus) {
  Window* w = find(wid);
  if (!w) return;
  if (!focus) {
    [w->window orderFront:nil];
    return;
  }
  activate_application();
  [w->window makeKeyAndOrderFront:nil];
  [w->window makeFirstResponder:w->view];
}

void CocoaBackend::set_resizable(WindowId wid, bool resizable) {
  Window* w = find(wid);
  if (!w) return;
  if (resizable) {
    w->window.styleMask |= NSWindowStyleMaskResizable;
  } else {
    w->window.styleMask &= ~NSWindowStyleMaskResizable;
  }
}

// Sizes are the content's, in points. The top edge stays where it is: AppKit's frames grow from
// the bottom-left corner, so the origin moves by the change in height.
void CocoaBackend::set_size(WindowId wid, Size size,
                            UniqueFunction<void(std::optional<Size>)> done) {
  Window* w = find(wid);
  if (!w) return done(std::nullopt);
  NSWindow* window = w->window;
  const NSRect old_frame = window.frame;
  NSRect frame = [window frameRectForContentRect:NSMakeRect(0, 0, size.width, size.height)];
  frame.origin.x = old_frame.origin.x;
  frame.origin.y = NSMaxY(old_frame) - frame.size.height;
  [window setFrame:frame display:YES];
  const NSSize now = [window contentRectForFrameRect:window.frame].size;
  done(Size{static_cast<int>(std::lround(now.width)), static_cast<int>(std::lround(now.height))});
}

bool CocoaBackend::start_dragging(WindowId wid) {
  Window* w = find(wid);
  if (!w || !w->last_mouse_down) return false;
  NSEvent* press = w->last_mouse_down;
  [w->window performWindowDragWithEvent:press];
  // The window server takes the rest of the press, and its release may never reach the web view:
  // the page would stay pressed (its :active look, a button held, moves read as a selection).
  release_after_drag(wid, press);
  return true;
}

void CocoaBackend::release_after_drag(WindowId wid, NSEvent* press) {
  Window* w = find(wid);
  // The window is gone, or the release came after all (the monitor forgets the press then).
  if (!w || w->last_mouse_down != press) return;
  [w->release_timer invalidate];
  w->release_timer = nil;
  if (NSEvent.pressedMouseButtons & 1) {
    // Still dragging; common modes, so that a modal panel's loop does not hold it up.
    NSTimer* timer = [NSTimer timerWithTimeInterval:0.05
                                            repeats:NO
                                              block:^(NSTimer*) {
                                                release_after_drag(wid, press);
                                              }];
    [[NSRunLoop mainRunLoop] addTimer:timer forMode:NSRunLoopCommonModes];
    w->release_timer = timer;
    return;
  }
  w->last_mouse_down = nil;
  // Where the press was: the window moved with the pointer, which kept its place in the window.
  NSEvent* release = [NSEvent mouseEventWithType:NSEventTypeLeftMouseUp
                                        location:press.locationInWindow
                                   modifierFlags:press.modifierFlags
                                       timestamp:NSProcessInfo.processInfo.systemUptime
                                    windowNumber:press.windowNumber
                                         context:nil
                                     eventNumber:press.eventNumber
                                      clickCount:press.clickCount
                                        pressure:0];
  [w->view mouseUp:release];
}

void CocoaBackend::close(WindowId wid) {
  Window* w = find(wid);
  if (!w) return;
  // Held here across -close: the delegate's windowWillClose: clears the entry that owns it.
  NSWindow* window = w->window;
  [window close];
}

platform::Result<> CocoaBackend::open_url(const std::string& url) {
  NSURL* address = [NSURL URLWithString:ns_string(url)];
  if (!address) return std::unexpected("not a valid address");
  // Launch Services picks the handler; no shell sees the URL.
  if (![[NSWorkspace sharedWorkspace] openURL:address])
    return std::unexpected("no application handles it");
  return {};
}

std::unique_ptr<Backend> platform_backend() { return std::make_unique<CocoaBackend>(); }

}  // namespace shell
