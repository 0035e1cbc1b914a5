// A payload built inside a test from bundles it staged, with the list the build would write for
// it: what the root side runs from when a test needs contents of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/payload_manifest.hpp"
#include "engine/result.hpp"
#include "engine/root/root_run.hpp"

namespace testing_support {

struct CraftedPayload {
  std::vector<std::uint8_t> zip;
  harmoloom::PayloadManifest manifest;
};

// How the entries' data is kept: compressed, or stored as it is (as makers keep sample content).
enum class Packing { deflated, stored };

// Every bundle folder in `stage`, each item with its mode, links as links, extended attributes
// as sequestered AppleDouble companions.
CraftedPayload crafted_payload(const std::filesystem::path& stage,
                               Packing packing = Packing::deflated);

// Runs the plan from the bundles staged in `stage`.
harmoloom::Result<> run_crafted(const harmoloom::root::RootPlan& plan,
                                const std::filesystem::path& stage,
                                const harmoloom::root::RootHooks& hooks = {},
                                Packing packing = Packing::deflated);

}  // namespace testing_support
