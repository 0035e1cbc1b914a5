// The event loop on AppKit: NSApp's run loop on the main thread, woken with a block on the run
// loop's common modes, which modal panels serve as well.
#import <Cocoa/Cocoa.h>

#include "backend_cocoa.h"
#include "shell/event_loop.hpp"

namespace shell {
namespace {

// Main thread only.
bool termination_reply_pending = false;

class CocoaEventLoop final : public EventLoop {
 public:
  void run() override {
    if (!ended()) [NSApp run];
  }

 protected:
  void wake() override {
    // The block holds a reference, so the loop object outlives every queued wake-up.
    std::shared_ptr<EventLoop> self = shared_from_this();
    perform_on_main(^{
      static_cast<CocoaEventLoop*>(self.get())->drain();
    });
  }

  void stop() override {
    if (termination_reply_pending) {
      termination_reply_pending = false;
      // AppKit waits for this answer in a loop of its own, and ends the process after it.
      [NSApp replyToApplicationShouldTerminate:YES];
      return;
    }
    [NSApp stop:nil];
    // -stop: takes effect after the next event; this one makes sure there is a next event.
    NSEvent* nudge = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                        location:NSZeroPoint
                                   modifierFlags:0
                                       timestamp:0
                                    windowNumber:0
                                         context:nil
                                         subtype:0
                                           data1:0
                                           data2:0];
    [NSApp postEvent:nudge atStart:NO];
  }
};

}  // namespace

void reply_to_termination_when_loop_ends() { termination_reply_pending = true; }

std::shared_ptr<EventLoop> EventLoop::create() {
  // The application object belongs to the thread that creates the loop: the main thread.
  [NSApplication sharedApplication];
  return std::make_shared<CocoaEventLoop>();
}

}  // namespace shell
