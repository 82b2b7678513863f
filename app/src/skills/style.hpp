#pragma once
// The answer-style switches of [style] as the front-end reads and sets them.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "json/value.hpp"
#include "skills/services.hpp"

namespace trelvin::app::skills {

// {"terse":…,"lean":…}.
json::ordered_json write_style(bool terse, bool lean);

// The switches of the configuration in force.
boost::asio::awaitable<json::ordered_json> style_get(SkillServices& services);

// Writes both into config.toml, puts the file in force and answers the
// switches in force then.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> style_set(SkillServices& services,
                                                                                 bool terse, bool lean);

}  // namespace trelvin::app::skills
