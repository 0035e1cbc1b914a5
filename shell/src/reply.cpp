// Answering a page call exactly once.
#include "shell/app.hpp"

namespace shell {

Reply::Reply(Sink sink) : sink_(std::move(sink)) {}

Reply::Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) reject("The call was dropped without an answer");
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) reject("The call was dropped without an answer");
}

void Reply::resolve(const Json& value) {
  if (auto sink = std::exchange(sink_, nullptr)) sink(true, value.dump());
}

void Reply::reject(std::string text) {
  if (auto sink = std::exchange(sink_, nullptr)) sink(false, std::move(text));
}

}  // namespace shell
