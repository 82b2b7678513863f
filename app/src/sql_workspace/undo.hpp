#pragma once
// Putting back the rows of one undo image: the image is claimed first, so
// two undos at once never restore it twice, and given back when a restoring
// statement fails, so the person can check the table and try again.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string_view>

#include "sql_workspace/connections.hpp"
#include "sql_workspace/services.hpp"

namespace trelvin::app::sql_workspace {

inline constexpr std::string_view kHistoryUnavailable = "history storage is unavailable";
inline constexpr std::string_view kImageGone = "that undo image is gone \u2014 it may have been pruned";
inline constexpr std::string_view kAlreadyUndone = "already undone";

// The number of rows restored, or the sentence of what stopped it.
boost::asio::awaitable<Answer> undo_write(SqlServices& services, std::int64_t undo_id);

}  // namespace trelvin::app::sql_workspace
