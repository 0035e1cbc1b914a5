// The window shell's public face: the application builder, the handle that commands use to reach
// the main thread and the worker runtime, and the calls that arrive from the page.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "shell/context.hpp"
#include "shell/unique_function.hpp"

namespace shell {

using Json = nlohmann::json;

// The means to answer one page call. It answers exactly once: a second answer is ignored, and a
// Reply dropped unanswered rejects the call, so no page promise is ever left hanging. Safe to
// answer from any thread.
class Reply {
 public:
  // ok: `payload` is the JSON text of the value; otherwise the failure text itself.
  using Sink = UniqueFunction<void(bool ok, std::string payload)>;

  Reply() = default;
  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(const Json& value);
  void reject(std::string text);
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

// One call of the page: `name(args)` from the window labelled `window`.
struct Invoke {
  std::string command;
  Json args = Json::object();
  Reply reply;
  std::string window;
};

class EventLoop;

// What a command may keep of the running application: a way to the main thread and to the
// worker runtime. Cheap to copy; valid after the loop has ended (calls are then refused).
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<EventLoop> loop);

  // Runs `task` on the main thread. Called on the main thread it runs at once, before returning.
  // Once the loop has ended the task is dropped unrun and a describing text comes back.
  platform::Result<> run_on_main_thread(UniqueFunction<void()> task) const;

  // Runs `task` on a worker thread; nobody waits for it.
  void spawn(UniqueFunction<void()> task) const;

  // Ends the application's loop, whatever windows are open, as the user quitting does; work on
  // the main thread still queued is dropped. Main thread only (the toolkits' loops are).
  void quit() const;

 private:
  std::shared_ptr<EventLoop> loop_;
};

// Takes a call or declines it (returns false, and the shell rejects it as not found). A handler
// that takes a call may move the Invoke away and answer it later.
using CommandHandler = std::function<bool(Invoke& call, const AppHandle& app)>;

// What a service may reach of the running shell (its windows and the backend); part of the core.
class ServiceHost;
class Backend;

// A named service of the shell (app, window, dialog, opener, ...): a group of "name.command"
// calls and an optional script that every page gets at document start. Created by the backend.
class Service {
 public:
  virtual ~Service() = default;

  virtual std::string_view name() const = 0;
  // JavaScript injected into every page before the page's own scripts; empty for none.
  virtual std::string page_script() const { return {}; }
  // Called once, on the main thread, when the application has been built.
  virtual void start(ServiceHost& host) { (void)host; }
  // Takes a call that passed the permission check, `command` being the part after the dot.
  // Returns false for a command the service does not have. May move the reply away and answer
  // it later, from any thread.
  virtual bool handle(std::string_view command, Invoke& call, const AppHandle& app) = 0;
};

// Factories of the two services the installer registers.
std::unique_ptr<Service> opener_service();
std::unique_ptr<Service> dialog_service();

class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();
  // Runs the event loop on the calling (main) thread until the last window closes or the user
  // quits, and returns the exit status for the caller to end the process with. The windows are
  // created once the loop runs; when one cannot be created, "Failed to setup app: " and the
  // reason go to standard error and the status is 101.
  int run();
  // A handle for work from other threads and for ending the loop; valid before and after run().
  AppHandle handle() const;

  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// One call of a page as the bridge saw it (shell/bridge.hpp).
struct CallEvent;

// Settings, services in registration order, one command handler and the embedded context.
class AppBuilder {
 public:
  AppBuilder();  // the shell's default settings
  AppBuilder(AppBuilder&&) noexcept;
  ~AppBuilder();

  AppBuilder& service(std::unique_ptr<Service> service);
  AppBuilder& command_handler(CommandHandler handler);
  // Told of every call of the pages and of its answer, on the main thread (a self-check).
  AppBuilder& call_observer(std::function<void(const CallEvent&)> observer);
  // Builds the event loop, the core services and the registered services, in that order, over
  // the platform's backend. The windows of the context are created when the loop is ready (inside
  // App::run).
  platform::Result<App> build(Context context);
  // The same over a given backend.
  platform::Result<App> build(Context context, std::unique_ptr<Backend> backend);

 private:
  std::vector<std::unique_ptr<Service>> services_;
  CommandHandler handler_;
  std::function<void(const CallEvent&)> observer_;
};

}  // namespace shell
