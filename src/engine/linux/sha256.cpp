// Linux: nettle, which picks the processor's SHA instructions where it has them.
#include "engine/sha256.hpp"

#include <nettle/sha2.h>

namespace harmoloom {

struct Sha256::State {
  sha256_ctx ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->ctx); }
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  sha256_update(&state_->ctx, bytes.size(), bytes.data());
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out;
  sha256_digest(&state_->ctx, out.size(), out.data());  // also starts afresh
  return out;
}

}  // namespace harmoloom
