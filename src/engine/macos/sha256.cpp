// macOS: CommonCrypto.
#include "engine/sha256.hpp"

#include <CommonCrypto/CommonDigest.h>

#include <algorithm>

namespace harmoloom {

// Computes SHA-256 with one CommonCrypto context, which the constructor starts, update feeds and
// finish reads out.
struct Sha256::State {
  CC_SHA256_CTX ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { CC_SHA256_Init(&state_->ctx); }
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // CommonCrypto takes 32-bit lengths.
  while (!bytes.empty()) {
    // At most 1 GiB a call, so a span of 2.5 GiB takes three.
    const auto n = static_cast<CC_LONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    CC_SHA256_Update(&state_->ctx, bytes.data(), n);
    bytes = bytes.subspan(n);
  }
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out;
  CC_SHA256_Final(out.data(), &state_->ctx);
  // Starts afresh, so the object can digest another message.
  CC_SHA256_Init(&state_->ctx);
  return out;
}

}  // namespace harmoloom
