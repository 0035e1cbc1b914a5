// One whole installation, from the page's request to its answer.
#pragma once

#include "records.hpp"
#include "result.hpp"
#include "shell/app.hpp"

namespace harmoloom {

Result<> install_plugins_impl(const shell::AppHandle& app, const InstallOptions& options);

}  // namespace harmoloom
