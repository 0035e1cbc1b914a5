// The platform-neutral half of the event loop: the task queue and its end.
#include "shell/event_loop.hpp"

#include "shell/app.hpp"

namespace shell {

EventLoop::EventLoop() : main_thread_(std::this_thread::get_id()) {}

std::expected<void, std::string> EventLoop::post(UniqueFunction<void()> task) {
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

AppHandle::AppHandle(std::shared_ptr<EventLoop> loop) : loop_(std::move(loop)) {}

std::expected<void, std::string> AppHandle::run_on_main_thread(
    UniqueFunction<void()> task) const {
  return loop_->post(std::move(task));
}

void AppHandle::spawn(UniqueFunction<void()> task) const {
  std::thread([t = std::move(task)]() mutable { t(); }).detach();
}

}  // namespace shell
