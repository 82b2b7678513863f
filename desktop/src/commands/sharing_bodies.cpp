#include "commands/sharing_bodies.hpp"

#include "sharing/savings.hpp"

namespace trelvin::desktop {

boost::asio::awaitable<CommandResult> saving_counts(SavingsSessions sessions, std::int64_t since_ms) {
    co_return co_await app::sharing::saving_counts(*sessions, since_ms);
}

boost::asio::awaitable<CommandResult> tab_savings(SavingsSessions sessions, std::string session) {
    co_return co_await app::sharing::tab_savings(*sessions, session);
}

boost::asio::awaitable<CommandResult> record_child_report(const AppHandle&, SavingsSessions sessions,
                                                          std::string session, std::uint64_t before,
                                                          std::uint64_t after) {
    co_await app::sharing::record_child_report(*sessions, session, before, after);
    co_return json::ordered_json();
}

boost::asio::awaitable<CommandResult> record_merged_message(const AppHandle&, SavingsSessions sessions,
                                                            std::string session) {
    co_await app::sharing::record_merged_message(*sessions, session);
    co_return json::ordered_json();
}

}  // namespace trelvin::desktop
