// A named service of the shell: a group of "name.command" calls and an optional script that every
// page gets at document start.
#pragma once

#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace shell {

// What a service may reach of the running shell (its windows); defined by the platform backend.
class ServiceHost;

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

}  // namespace shell
