// The table of plug-in formats.
#include "engine/formats.hpp"

namespace harmoloom {

namespace {

constexpr FormatInfo kFormats[] = {
    {PluginFormat::Vst3, "vst3", "VST3", "VST3", ".vst3", "/Library/Audio/Plug-Ins/VST3",
     "Library/Audio/Plug-Ins/VST3", false, "vst3Path"},
    {PluginFormat::AudioUnit, "au", "AU", "Audio Unit", ".component",
     "/Library/Audio/Plug-Ins/Components", "Library/Audio/Plug-Ins/Components", true, "auPath"},
    {PluginFormat::Aax, "aax", "AAX", "AAX", ".aaxplugin",
     "/Library/Application Support/Avid/Audio/Plug-Ins", "", false, "aaxPath"},
    {PluginFormat::Clap, "clap", "CLAP", "CLAP", ".clap", "/Library/Audio/Plug-Ins/CLAP",
     "Library/Audio/Plug-Ins/CLAP", false, "clapPath"},
};

static_assert(std::size(kFormats) == kFormatCount);

}  // namespace

std::span<const FormatInfo> plugin_formats() { return kFormats; }

std::size_t format_index(PluginFormat format) {
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    if (kFormats[i].format == format) return i;
  }
  return 0;
}

const FormatInfo& format_info(PluginFormat format) { return kFormats[format_index(format)]; }

std::optional<PluginFormat> format_from_key(std::string_view key) {
  for (const auto& info : kFormats) {
    if (info.key == key) return info.format;
  }
  return std::nullopt;
}

std::optional<PluginFormat> format_of_bundle_name(std::string_view name) {
  for (const auto& info : kFormats) {
    if (name.ends_with(info.suffix)) return info.format;
  }
  return std::nullopt;
}

}  // namespace harmoloom
