// ZIP archives made at test time by a real archiver, Debian's 7z (p7zip-full): Deflate64, Deflate
// and stored entries, encrypted ones, and the damage a test then does to one entry's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "emulation/zip_directory.hpp"
#include "test_support.hpp"

namespace testing_support {

// `7z a -tzip OPTIONS` of `items` (relative to `folder`), as the archive's bytes. Options name
// the method ("-mm=Deflate64", "-mm=Copy") and a password ("-pSecret", "-mem=ZipCrypto").
inline std::vector<std::uint8_t> seven_zip(const std::filesystem::path& folder,
                                           const std::vector<std::string>& items,
                                           const std::vector<std::string>& options) {
  const auto out = folder / "seven.zip";
  std::filesystem::remove(out);
  // The items go as the archiver's operands from inside `folder`, so their names are relative.
  std::vector<std::string> argv = {"/bin/sh",
                                   "-c",
                                   "cd \"$1\" && shift && exec \"$@\"",
                                   "sh",
                                   folder.string(),
                                   "7z",
                                   "a",
                                   "-tzip",
                                   "-bd",
                                   "-y"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(out.string());
  argv.push_back("--");
  argv.insert(argv.end(), items.begin(), items.end());
  const auto ran = run_command(argv);
  EXPECT_EQ(ran.status, 0) << "7z (Debian's p7zip-full) failed: " << ran.err;
  auto bytes = read_bytes(out);
  std::filesystem::remove(out);
  return bytes;
}

// The central directory record of the entry called `name`.
inline emulation::ZipEntryRecord zip_entry(const std::vector<std::uint8_t>& zip,
                                           const std::string& name) {
  auto directory = emulation::read_zip_directory(zip);
  EXPECT_TRUE(directory) << directory.error();
  if (directory) {
    for (const auto& e : directory->entries) {
      if (e.name == name) return e;
    }
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// Flips one byte in the middle of the entry's stored data.
inline void damage_data(std::vector<std::uint8_t>& zip, const std::string& name) {
  const auto entry = zip_entry(zip, name);
  auto directory = emulation::read_zip_directory(zip);
  ASSERT_TRUE(directory && entry.record_size != 0);
  auto data = emulation::entry_data(zip, *directory, entry);
  ASSERT_TRUE(data) << data.error();
  zip[data->begin + (data->end - data->begin) / 2] ^= 0x55;
}

// Changes the CRC the entry records, in its local header and its central directory record alike.
inline void damage_crc(std::vector<std::uint8_t>& zip, const std::string& name) {
  const auto entry = zip_entry(zip, name);
  ASSERT_NE(entry.record_size, 0u);
  zip[entry.local_offset + 14] ^= 0xff;
  zip[entry.record_offset + 16] ^= 0xff;
}

// Makes the entry claim more compressed data than the archive holds before its directory.
inline void overstate_size(std::vector<std::uint8_t>& zip, const std::string& name) {
  const auto entry = zip_entry(zip, name);
  ASSERT_NE(entry.record_size, 0u);
  const std::uint32_t size = entry.compressed_size + static_cast<std::uint32_t>(zip.size());
  for (int i = 0; i < 4; ++i)
    zip[entry.record_offset + 20 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

}  // namespace testing_support
