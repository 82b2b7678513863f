#include "ssh/url.hpp"

#include "util/percent.hpp"

namespace trelvin::ssh {

std::string encode_url_component(std::string_view text) { return util::percent_encode(text); }

}  // namespace trelvin::ssh
