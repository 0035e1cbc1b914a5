// The platform-neutral half of the event loop: the task queue and its end.
#include "shell/event_loop.hpp"

#include <utility>

#include "shell/app.hpp"

namespace shell {

EventLoop::EventLoop() : main_thread_(std::this_thread::get_id()) {}

platform::Result<> EventLoop::post(UniqueFunction<void()> task) {
  if (on_main_thread() && !ended()) {
    task();
    return {};
  }
  {
    std::lock_guard lock(mutex_);
    if (ended_) return std::unexpected(std::string("runtime error: the event loop has ended"));
    queue_.push_back(std::move(task));
  }
  wake();
  return {};
}

bool EventLoop::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void EventLoop::drain() {
  for (;;) {
    UniqueFunction<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (ended_ || queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void EventLoop::quit() {
  std::deque<UniqueFunction<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    dropped.swap(queue_);
  }
  // Dropped outside the lock: a task's destructor may wake a thread that posts again.
  dropped.clear();
  stop();
}

bool EventLoop::quit_when_idle() {
  {
    std::lock_guard lock(mutex_);
    if (busy_ > 0) {
      quit_when_idle_ = true;
      return false;
    }
  }
  quit();
  return true;
}

void EventLoop::task_started() {
  std::lock_guard lock(mutex_);
  ++busy_;
}

void EventLoop::task_ended() {
  bool quit_now = false;
  {
    std::lock_guard lock(mutex_);
    quit_now = --busy_ == 0 && quit_when_idle_;
  }
  if (quit_now) (void)post([self = shared_from_this()] { self->quit(); });
}

AppHandle::AppHandle(std::shared_ptr<EventLoop> loop) : loop_(std::move(loop)) {}

platform::Result<> AppHandle::run_on_main_thread(UniqueFunction<void()> task) const {
  return loop_->post(std::move(task));
}

void AppHandle::quit() const { loop_->quit(); }

void AppHandle::spawn(UniqueFunction<void()> task) const {
  loop_->task_started();
  std::thread([loop = loop_, t = std::move(task)]() mutable {
    struct Ended {
      EventLoop& loop;
      ~Ended() { loop.task_ended(); }
    } ended{*loop};
    // The task, and what it owns, is gone before the loop hears that it ended.
    std::exchange(t, nullptr)();
  }).detach();
}

}  // namespace shell
