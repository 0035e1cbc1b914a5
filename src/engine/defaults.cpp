// The Default view's choices on the native side.
#include "engine/defaults.hpp"

#include "engine/link_file.hpp"

namespace harmoloom {

namespace {

constexpr FormatInfo kFormats[] = {
    {PluginFormat::Vst3, "vst3", "VST3", "/Library/Audio/Plug-Ins/VST3", &InstallOptions::vst3Path},
    {PluginFormat::AudioUnit, "au", "AU", "/Library/Audio/Plug-Ins/Components",
     &InstallOptions::auPath},
    {PluginFormat::Aax, "aax", "AAX", "/Library/Application Support/Avid/Audio/Plug-Ins",
     &InstallOptions::aaxPath},
};

}  // namespace

std::span<const FormatInfo> plugin_formats() { return kFormats; }

const FormatInfo& format_info(PluginFormat format) {
  for (const auto& info : kFormats) {
    if (info.format == format) return info;
  }
  return kFormats[0];
}

std::string default_library_folder() {
  auto recorded = get_default_library_path();
  if (recorded && *recorded && !(*recorded)->empty()) return **recorded;
  return std::string(kDefaultLibraryFolder);
}

InstallOptions default_install_options() {
  InstallOptions options{default_library_folder()};
  for (const auto& info : kFormats) options.*info.destination = std::string(info.default_folder);
  return options;
}

}  // namespace harmoloom
