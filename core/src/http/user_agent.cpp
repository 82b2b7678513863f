/*
 * Joins a fixed product name and util::kVersion with a slash.
 */
#include "http/client.hpp"
#include "util/version.hpp"

namespace trelvin::http {

std::string user_agent() { return "trelvin/" + std::string(util::kVersion); }

}  // namespace trelvin::http
