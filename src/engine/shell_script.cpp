// Rendering a list of steps as one POSIX shell command.
#include "engine/shell_script.hpp"

#include <algorithm>
#include <string_view>

namespace harmoloom {

namespace {

// Gathers commands as plain text and renders them as a single shell line; nothing runs here. The
// adding calls append to lists, and text() then puts the parts in order and lets phases_from nest
// each phase within the success of the one before. Both number the tracked steps by phase and then
// by step, so the variables cleared at the start are the ones tested by the undos. Commands are
// inserted as they are, so quoting is up to the caller.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

ShellScript::Phase& ShellScript::Phase::step(std::string run, std::string undo) {
  steps_.push_back({std::move(run), std::move(undo), false});
  return *this;
}

ShellScript::Phase& ShellScript::Phase::tracked_step(std::string run, std::string undo) {
  steps_.push_back({std::move(run), std::move(undo), true});
  return *this;
}

ShellScript::Phase& ShellScript::Phase::closing(std::string command) {
  closing_.push_back(std::move(command));
  return *this;
}

ShellScript& ShellScript::prologue(std::string command) {
  prologue_.push_back(std::move(command));
  return *this;
}

ShellScript& ShellScript::tidy(std::string command) {
  tidy_.push_back(std::move(command));
  return *this;
}

ShellScript& ShellScript::require(std::string command) {
  require_.push_back(std::move(command));
  return *this;
}

ShellScript::Phase& ShellScript::phase() { return phases_.emplace_back(); }

ShellScript& ShellScript::finally(std::string command) {
  finally_.push_back(std::move(command));
  return *this;
}

std::string ShellScript::phases_from(std::size_t index, int& tracked) const {
  // Past the last phase only the closing work is left; without any, the last step's status stands.
  if (index == phases_.size()) {
    if (finally_.empty()) return {};
    return joined(finally_, "; ") + "; exit 0";
  }
  const Phase& phase = phases_[index];
  // Each tracked step sets its own variable when it succeeds; its undo looks at that variable.
  std::vector<std::string> chain, undos;
  for (const auto& step : phase.steps_) {
    if (!step.tracked) {
      chain.push_back(step.run);
      if (!step.undo.empty()) undos.push_back(step.undo);
      continue;
    }
    const std::string done = "done_" + std::to_string(++tracked);
    // An assignment succeeds, so the chain goes on; after a failed step it is skipped and the
    // variable stays unset.
    chain.push_back(step.run + " && " + done + "=1");
    undos.push_back("if [ -n \"$" + done + "\" ]; then " + step.undo + "; fi");
  }
  std::reverse(undos.begin(), undos.end());
  const std::string run = joined(chain, " && ");
  // Rendered after this phase's steps have taken their numbers, since the counter runs on through
  // the later phases.
  const std::string rest = phases_from(index + 1, tracked);

  if (undos.empty() && phase.closing_.empty()) {
    if (rest.empty()) return run;
    // What follows success alone is grouped, so that its "exit 0" runs only after success.
    if (index + 1 == phases_.size()) return run + " && { " + rest + "; }";
    return run + " && " + rest;
  }
  undos.insert(undos.end(), phase.closing_.begin(), phase.closing_.end());
  // The status is saved first because the undos would overwrite it. The colon fills a branch that
  // the shell does not allow to be empty. A later phase's failure lies inside the then branch, so
  // it does not trigger these undos.
  return "if " + run + "; then " + (rest.empty() ? std::string(":") : rest) + "; else s=$?; " +
         joined(undos, "; ") + "; exit $s; fi";
}

std::string ShellScript::text() const {
  std::string out;
  if (!prologue_.empty()) out += joined(prologue_, "; ") + "; ";
  // A tracked step's state starts empty, whatever the environment holds.
  std::vector<std::string> states;
  for (const auto& phase : phases_) {
    for (const auto& step : phase.steps_) {
      if (step.tracked) states.push_back("done_" + std::to_string(states.size() + 1));
    }
  }
  if (!states.empty()) out += "unset " + joined(states, " ") + "; ";
  if (!tidy_.empty()) out += "{ " + joined(tidy_, "; ") + "; } 2>/dev/null; ";
  int tracked = 0;
  const std::string body = phases_from(0, tracked);
  if (!require_.empty()) {
    out += joined(require_, " && ");
    // With no body the text ends at the last requirement, as a trailing && would be a syntax
    // error.
    if (!body.empty()) out += " && ";
  }
  return out + body;
}

}  // namespace harmoloom
