#pragma once
// The application's package version, major.minor.patch as the build names
// it: the one copy every part of the system reports.
#include <string_view>

namespace trelvin::util {

extern const std::string_view kVersion;

}  // namespace trelvin::util
