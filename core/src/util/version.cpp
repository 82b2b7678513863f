#include "util/version.hpp"

// The build passes the project's version to this one file.
#ifndef TRELVIN_VERSION
#error "TRELVIN_VERSION must be defined by the build"
#endif

namespace trelvin::util {

constinit const std::string_view kVersion = TRELVIN_VERSION;

}  // namespace trelvin::util
