#pragma once
// The cadaddon scheme, through which the window loads the CAD add-on's
// reader files. Each request is read and hashed on the blocking pool and
// answered later on the main thread, which never waits on the file.
#include "ipc/app_handle.hpp"
#include "shell/scheme.hpp"

namespace trelvin::shell {

SchemeHandler cad_addon_scheme(desktop::AppHandle handle);

}  // namespace trelvin::shell
