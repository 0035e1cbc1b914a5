#include "engine/payload.hpp"

extern "C" {
extern const std::uint8_t harmoloom_payload[];
extern const std::uint8_t harmoloom_payload_end[];
}

namespace harmoloom {

std::span<const std::uint8_t> embedded_payload() {
  return {harmoloom_payload, static_cast<std::size_t>(harmoloom_payload_end - harmoloom_payload)};
}

}  // namespace harmoloom
