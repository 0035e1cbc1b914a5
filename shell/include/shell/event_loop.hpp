// The main thread's event loop as the rest of the program sees it: a queue of one-shot tasks that
// the loop runs in order, and an end after which nothing more is accepted.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/result.hpp"
#include "shell/unique_function.hpp"

namespace shell {

class EventLoop : public std::enable_shared_from_this<EventLoop> {
 public:
  // A loop for the calling thread, which becomes the main thread. Defined by the platform backend.
  static std::shared_ptr<EventLoop> create();
  virtual ~EventLoop() = default;

  // Queues `task` for the main thread; on the main thread itself it runs at once. Refused, with
  // the task dropped unrun, once the loop has ended.
  platform::Result<> post(UniqueFunction<void()> task);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  bool ended() const;

  // Runs the loop on the main thread until quit().
  virtual void run() = 0;
  // Ends the loop: later posts are refused and tasks still queued are dropped unrun.
  void quit();
  // Ends the loop now, or when the last background task has ended: work such as an install is
  // not cut off half-way by a request to quit. True when it ended now.
  bool quit_when_idle();

  // Counts the background tasks that AppHandle::spawn started; any thread.
  void task_started();
  void task_ended();

 protected:
  EventLoop();
  // Arranges for drain() to be called on the main thread soon.
  virtual void wake() = 0;
  // Stops the platform loop; called once by quit().
  virtual void stop() = 0;
  void drain();

 private:
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::deque<UniqueFunction<void()>> queue_;
  bool ended_ = false;
  int busy_ = 0;
  bool quit_when_idle_ = false;
};

}  // namespace shell
