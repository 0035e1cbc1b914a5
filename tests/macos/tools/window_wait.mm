// harmoloom-window-wait PID SECONDS: waits until process PID shows a window on screen and prints
// "NUMBER X Y WIDTH HEIGHT" of its largest one (NUMBER is what `screencapture -l` takes). Exit 1
// when the process ends first, when no window came within SECONDS, or when there is no window
// server session to ask. Reads only window numbers, owners and bounds from the window list, which
// needs no screen-recording permission.
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

struct Window {
  long long number = 0;
  CGRect bounds{};
};

enum class Look { found, none, no_session };

// The largest on-screen window of `pid`, at least 100 points each way (no tool tips or menus).
Look largest_window(pid_t pid, Window& found) {
  @autoreleasepool {
    NSArray* windows = CFBridgingRelease(CGWindowListCopyWindowInfo(
        kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, kCGNullWindowID));
    if (!windows) return Look::no_session;
    std::optional<Window> best;
    for (NSDictionary* info in windows) {
      NSNumber* owner = [info objectForKey:(__bridge NSString*)kCGWindowOwnerPID];
      NSNumber* number = [info objectForKey:(__bridge NSString*)kCGWindowNumber];
      NSDictionary* bounds = [info objectForKey:(__bridge NSString*)kCGWindowBounds];
      if (!owner || !number || !bounds || owner.intValue != pid) continue;
      Window window;
      window.number = number.longLongValue;
      if (!CGRectMakeWithDictionaryRepresentation((__bridge CFDictionaryRef)bounds, &window.bounds))
        continue;
      const CGSize size = window.bounds.size;
      if (size.width < 100 || size.height < 100) continue;
      if (!best || size.width * size.height > best->bounds.size.width * best->bounds.size.height) {
        best = window;
      }
    }
    if (!best) return Look::none;
    found = *best;
    return Look::found;
  }
}

bool running(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: harmoloom-window-wait PID SECONDS\n");
    return 2;
  }
  const pid_t pid = static_cast<pid_t>(std::atoi(argv[1]));
  const int seconds = std::atoi(argv[2]);
  if (pid <= 0 || seconds <= 0) {
    std::fprintf(stderr, "harmoloom-window-wait: PID and SECONDS must be positive numbers\n");
    return 2;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    Window window;
    switch (largest_window(pid, window)) {
      case Look::found:
        std::printf("%lld %.0f %.0f %.0f %.0f\n", window.number, window.bounds.origin.x,
                    window.bounds.origin.y, window.bounds.size.width, window.bounds.size.height);
        return 0;
      case Look::no_session:
        std::fprintf(stderr, "harmoloom-window-wait: no window server session to ask\n");
        return 1;
      case Look::none:
        break;
    }
    if (!running(pid)) {
      std::fprintf(stderr, "harmoloom-window-wait: process %d ended without showing a window\n",
                   static_cast<int>(pid));
      return 1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "harmoloom-window-wait: process %d showed no window within %d s\n",
                   static_cast<int>(pid), seconds);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}
