#include "http/client.hpp"

// The build passes the project's version to this one file.
#ifndef TRELVIN_VERSION
#error "TRELVIN_VERSION must be defined by the build"
#endif

namespace trelvin::http {

std::string user_agent() { return "trelvin/" TRELVIN_VERSION; }

}  // namespace trelvin::http
