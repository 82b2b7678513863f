#pragma once
// The shell's URI schemes: the application's pages from the embedded assets,
// local files of the asset scope, IPC calls when an IPC handler is
// registered, and the schemes other parts serve (cadaddon), which answer 404
// until someone registers them.
#include <map>
#include <string>

#include "shell/scheme.hpp"

namespace trelvin::shell {

class App;

void register_app_schemes(App& app, std::map<std::string, SchemeHandler> custom);

}  // namespace trelvin::shell
