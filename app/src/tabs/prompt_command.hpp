#pragma once
// The front-end's door to a turn: the tab resolved, a person's message
// ending the tab's unattended run, the day's cap checked, and the turn run
// to its end.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabs/services.hpp"
#include "tabs/turn.hpp"

namespace trelvin::app::tabs {

// The windows a person types in.
inline constexpr std::array<std::string_view, 4> kPersonOrigins = {"web", "main", "quick", "office"};

struct PromptCommand {
    std::optional<std::string> session;
    std::string prompt;
    std::vector<ImageAttachment> images;
    std::optional<std::string> origin;
    // The label of the window that sent the command.
    std::string window;
};

boost::asio::awaitable<std::expected<void, std::string>> send_prompt_command(TabServices& services,
                                                                             PromptCommand command);

}  // namespace trelvin::app::tabs
