// SHA-256, from the system's own library on each platform (CMake picks the file).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace harmoloom {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far; the object starts afresh afterwards.
  std::array<std::uint8_t, 32> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace harmoloom
