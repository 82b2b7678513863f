#pragma once
// What the tab records read of the parts of the application built beside
// the session manager: the archive of closed tabs (their agent names stay
// taken), the spend caps and the approval levels. Until those parts exist
// the null service stands in: no archived names, the default caps, no level.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>

#include "sessions/spend.hpp"

namespace trelvin::app::sessions {

class Session;

class TabNeighbours {
public:
    virtual ~TabNeighbours() = default;
    // Lower-cased (ASCII) agent names of the archived tabs still present.
    virtual std::set<std::string> archived_agent_names() = 0;
    // A copy of the spending caps in force.
    virtual Caps current_caps() = 0;
    // Writes caps.json and puts the caps in force; the error text otherwise.
    virtual std::expected<void, std::string> save_caps(Caps) {
        return std::unexpected(std::string("The spend caps cannot be saved here."));
    }
    // The tab's effective approval level: 0 ask, 1 edits, 2 bypass, or none.
    virtual boost::asio::awaitable<std::optional<std::uint8_t>> tab_approval_level(Session& tab) = 0;
};

class NullTabNeighbours final : public TabNeighbours {
public:
    std::set<std::string> archived_agent_names() override { return {}; }
    Caps current_caps() override { return Caps{}; }
    boost::asio::awaitable<std::optional<std::uint8_t>> tab_approval_level(Session&) override {
        co_return std::nullopt;
    }
};

}  // namespace trelvin::app::sessions
