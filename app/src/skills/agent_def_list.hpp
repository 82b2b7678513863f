#pragma once
// The agent definitions one tab can use, then the templates still to be
// filled in, as the front-end lists them.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "skills/services.hpp"

namespace trelvin::app::skills {

// [{"name","description"}…, {"name","description":"","unfilled":true}…]
// for the tab with that id (the active tab without one); a tab in a remote
// space reads the configuration folder's definitions only.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> agent_defs(
    SkillServices& services, std::optional<std::string> tab);

}  // namespace trelvin::app::skills
