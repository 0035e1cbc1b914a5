// The plug-in formats: every fact the installer knows about each one, in one table that every
// other place reads.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace harmoloom {

enum class PluginFormat { Vst3, AudioUnit, Aax, Clap };
inline constexpr std::size_t kFormatCount = 4;

struct FormatInfo {
  PluginFormat format;
  // Its name in records, on the command line and in the page's requests ("vst3").
  std::string_view key;
  // Its name for people, short ("AU") and in full ("Audio Unit").
  std::string_view label;
  std::string_view long_label;
  // The end of its bundles' names (".vst3").
  std::string_view suffix;
  // Where a system-wide install puts it.
  std::string_view system_folder;
  // Where a per-user install puts it, relative to the home folder; empty when the hosts look for
  // the format in the system folder only.
  std::string_view user_folder;
  // After a copy or a removal the system's Audio Unit registry must be told.
  bool refreshes_audio_units;
  // The request's JSON key for its destination ("vst3Path").
  std::string_view request_key;
};

// VST3, Audio Unit, AAX, CLAP: the page's order. Every format the installer knows; what a build
// offers is the part of it that its payload holds (payload_formats).
std::span<const FormatInfo> plugin_formats();
const FormatInfo& format_info(PluginFormat format);
// The position of a format in the table, for arrays kept in the table's order.
std::size_t format_index(PluginFormat format);

std::optional<PluginFormat> format_from_key(std::string_view key);
// The format of a bundle's name, the suffixes tested in the table's order.
std::optional<PluginFormat> format_of_bundle_name(std::string_view name);

inline std::string_view format_key(PluginFormat format) { return format_info(format).key; }
inline std::string_view bundle_suffix(PluginFormat format) { return format_info(format).suffix; }

}  // namespace harmoloom
