// The command surface: the installer's commands the page may call, by exact name.
#pragma once

#include "shell/app.hpp"

namespace harmoloom {

// Takes the call when it names one of the installer's commands; declines every other name.
bool handle_command(shell::Invoke& call, const shell::AppHandle& app);

}  // namespace harmoloom
