// One whole installation, from the page's request to its answer.
#pragma once

#include <filesystem>

#include "records.hpp"
#include "result.hpp"
#include "shell/app.hpp"

namespace harmoloom {

// Creates the staging folder: missing parents as usual, the folder itself exclusively and private
// to the user (an existing folder or link at its name is refused).
Result<> create_staging_folder(const std::filesystem::path& staging);

Result<> install_plugins_impl(const shell::AppHandle& app, const InstallOptions& options);

}  // namespace harmoloom
