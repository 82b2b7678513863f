#pragma once
// The one writer of the savings table: an occasion on which a feature of
// the system kept tokens away from an agent, for the tab's stored
// conversation.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "session/records.hpp"

namespace trelvin::app::sessions {
class Session;
class SessionsManager;
}  // namespace trelvin::app::sessions

namespace trelvin::app::sharing {

// One row; nothing for an incognito tab or without a store. Never fails: a
// refused insert is one warning line.
boost::asio::awaitable<void> record_saving(sessions::SessionsManager& manager, sessions::Session& tab,
                                           std::string kind, std::optional<std::int64_t> before,
                                           std::optional<std::int64_t> after);

// A size the front-end or a tool reports, as the signed column holds it:
// anything larger is stored as the largest value.
std::int64_t stored_size(std::uint64_t size);

// The open tab's saving, or nothing for an id that matches no open tab.
boost::asio::awaitable<void> record_child_report(sessions::SessionsManager& manager, std::string_view tab_id,
                                                 std::uint64_t before, std::uint64_t after);
boost::asio::awaitable<void> record_merged_message(sessions::SessionsManager& manager,
                                                   std::string_view tab_id);

using SavingsAnswer = std::expected<json::ordered_json, std::string>;

// [{"kind","count","cut"}, ...] in the order given.
json::ordered_json write_saving_counts(const std::vector<session::SavingCount>& counts);

// Every tab's savings recorded at or after `since_ms`, by kind; [] without
// a session store.
boost::asio::awaitable<SavingsAnswer> saving_counts(sessions::SessionsManager& manager,
                                                    std::int64_t since_ms);

// {"turns","counts"} of the tab's stored conversation, all time; two empty
// arrays for an unknown or incognito tab or one not stored yet.
boost::asio::awaitable<SavingsAnswer> tab_savings(sessions::SessionsManager& manager,
                                                  std::string_view tab_id);

}  // namespace trelvin::app::sharing
