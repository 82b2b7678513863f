#pragma once
// What quitting needs to know of the open tabs: how many are at work or
// waiting for the person. The session manager offers the open tabs as
// managed state once setup has put the application state in place; until
// then there is nothing to wait for.
#include <boost/asio/awaitable.hpp>

#include <vector>

#include "sessions/tab_status.hpp"

namespace trelvin::app::sessions {

// The open tabs of the rail (the manager tab is not one of them); managed
// state.
class OpenTabs {
public:
    virtual ~OpenTabs() = default;
    // The status of every open tab, in rail order, each read under the
    // tab's own lock in turn.
    virtual boost::asio::awaitable<std::vector<TabStatus>> tab_statuses() = 0;
};

}  // namespace trelvin::app::sessions
