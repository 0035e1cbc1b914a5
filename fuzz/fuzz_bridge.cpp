// The bridge's handling of the page's requests over the fake backend: any method, path, Origin,
// Referer and body, calls answered at once, later or never, numbers awaited that exist or not.
// No crash; every call request is answered exactly once with the protocol's JSON, once every
// command has answered; nothing but the application's own page reaches a command.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_backend.hpp"
#include "fuzz_check.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"

namespace {

using shell::Json;

struct Seen {
  int times = 0;
  bool call = false;
};

struct World {
  testing_support::FakeBackend* backend = nullptr;
  std::optional<shell::App> app;
  std::vector<shell::Reply> kept;  // calls whose commands answer later
  bool from_other_origin = false;
  bool reached_command_from_other_origin = false;

  World() {
    shell::Context context;
    context.identity = {"Fuzz", "1.0.0", "org.example.fuzz"};
    shell::WindowConfig window;
    window.label = "main";
    context.windows.push_back(window);
    // The page need only be there; its bytes are never read here.
    static const shell::Asset page{"index.html", {}};
    context.assets = {std::span(&page, 1)};
    context.permissions.push_back(
        {"main", {"app.version", "window.set_size", "later", "throws", "unknown"}, {}});
    auto owned = std::make_unique<testing_support::FakeBackend>();
    backend = owned.get();
    shell::AppBuilder builder;
    builder.command_handler([this](shell::Invoke& call, const shell::AppHandle&) {
      if (from_other_origin) reached_command_from_other_origin = true;
      if (call.command == "later") {
        kept.push_back(std::move(call.reply));
      } else if (call.command == "throws") {
        throw std::runtime_error("thrown");
      } else if (call.command != "unknown") {
        call.reply.resolve(call.args);
      } else {
        return false;
      }
      return true;
    });
    auto built = builder.build(std::move(context), std::move(owned));
    FUZZ_CHECK(built.has_value());
    app.emplace(std::move(*built));
    app->run();
  }
};

World& world() {
  static World w;
  return w;
}

std::string pick(FuzzedDataProvider& in, std::initializer_list<const char*> choices) {
  if (in.ConsumeBool()) return in.ConsumeRandomLengthString(64);
  const auto index = in.ConsumeIntegralInRange<std::size_t>(0, choices.size() - 1);
  return *(choices.begin() + index);
}

// Whom the request speaks for: its Origin, else the scheme, host and port of its Referer.
std::string sender_origin(const shell::SchemeRequest& request) {
  if (!request.origin.empty()) return request.origin;
  const std::string& url = request.referrer;
  const auto scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return {};
  return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

void check_answer(const shell::SchemeResponse& response, const std::string& origin) {
  FUZZ_CHECK(response.status == 200);
  FUZZ_CHECK(response.content_type == "application/json");
  FUZZ_CHECK(response.allow_origin.empty());  // no development server here
  const Json answer = Json::parse(response.body, nullptr, false);
  FUZZ_CHECK(answer.is_object());
  if (answer.contains("pending")) {
    FUZZ_CHECK(answer.size() == 1 && answer["pending"].is_number_unsigned());
    return;
  }
  FUZZ_CHECK(answer["ok"].is_boolean());
  if (answer["ok"]) {
    FUZZ_CHECK(answer.contains("value"));
  } else {
    FUZZ_CHECK(answer["error"].is_string());
  }
  (void)origin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  FuzzedDataProvider in(data, size);
  std::vector<std::shared_ptr<Seen>> seen;
  std::vector<std::uint64_t> numbers;
  while (in.remaining_bytes() > 0 && seen.size() < 16) {
    shell::SchemeRequest request;
    request.method = pick(in, {"POST", "GET", "post", "PUT"});
    request.path = pick(in, {"/__shell/call", "/__shell/call-at-once", "/index.html", "/__shell"});
    request.origin = pick(in, {"app://localhost", "", "https://evil.example", "app://localhost:1"});
    request.referrer = pick(in, {"app://localhost/index.html", "", "https://evil.example/x"});
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        request.body = in.ConsumeRandomLengthString(256);
        break;
      case 1: {
        Json call{{"name", pick(in, {"app.version", "window.set_size", "later", "throws", "unknown",
                                     "window.close", "x.y"})}};
        if (in.ConsumeBool())
          call["args"] = Json::parse(in.ConsumeRandomLengthString(64), nullptr, false);
        if (call["args"].is_discarded()) call["args"] = Json::object();
        request.body = call.dump(-1, ' ', false, Json::error_handler_t::replace);
        break;
      }
      case 2:
        request.body =
            Json{{"await",
                  numbers.empty() || in.ConsumeBool()
                      ? in.ConsumeIntegral<std::uint64_t>()
                      : numbers.at(in.ConsumeIntegralInRange<std::size_t>(0, numbers.size() - 1))}}
                .dump();
        break;
      default:
        request.body = std::nullopt;
    }
    const bool is_call = request.method == "POST" && (request.path == shell::kCallPath ||
                                                      request.path == shell::kCallAtOncePath);
    w.from_other_origin = sender_origin(request) != "app://localhost";
    const std::string sender = sender_origin(request);
    auto s = std::make_shared<Seen>();
    s->call = is_call;
    seen.push_back(s);
    w.backend->events->scheme_request(
        1, std::move(request), [s, &numbers, origin = sender](shell::SchemeResponse response) {
          ++s->times;
          if (!s->call) return;
          check_answer(response, origin);
          const Json answer = Json::parse(response.body, nullptr, false);
          if (answer.contains("pending")) numbers.push_back(answer["pending"].get<std::uint64_t>());
        });
    w.backend->loop_->pump();
    FUZZ_CHECK(!w.reached_command_from_other_origin);
    w.from_other_origin = false;
  }
  // Every command answers now; every request that waits gets its answer.
  for (auto& reply : w.kept) reply.resolve("late");
  w.kept.clear();
  w.backend->loop_->pump();
  for (const auto& s : seen) FUZZ_CHECK(s->times == 1);
  return 0;
}
