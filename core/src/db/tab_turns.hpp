#pragma once
// Turns at running statements, per calling tab: a tab runs at most a few
// statements at once and its others wait their turn, so one tab's long
// statements (a slow report, a lock wait) never take the threads and
// connections another tab's statements need.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "async/channel.hpp"
#include "db/database.hpp"

namespace trelvin::db {

inline constexpr std::size_t kStatementsPerTab = 2;

class TabTurns {
    struct Lane;

public:
    explicit TabTurns(std::size_t per_tab = kStatementsPerTab) : per_tab_(per_tab) {}
    TabTurns(const TabTurns&) = delete;
    TabTurns& operator=(const TabTurns&) = delete;

    // Held while a statement runs; going out of scope hands the turn on.
    class Turn {
    public:
        Turn(Turn&&) noexcept = default;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn();

    private:
        friend class TabTurns;
        Turn(TabTurns& turns, std::string tab, std::shared_ptr<Lane> lane)
            : turns_(&turns), tab_(std::move(tab)), lane_(std::move(lane)) {}
        TabTurns* turns_;
        std::string tab_;
        std::shared_ptr<Lane> lane_;
    };

    // Waits for one of the tab's turns ("" is one more tab: callers
    // without one).
    boost::asio::awaitable<Turn> take(std::string tab);

    // Tabs with a statement running or waiting.
    std::size_t busy_tabs() const;

private:
    struct Lane {
        async::Channel<int> turns;
        // Statements running or waiting; the lane goes at zero.
        std::size_t users = 0;
    };
    void leave(const std::string& tab);

    const std::size_t per_tab_;
    mutable std::mutex mutex_;  // guards lanes_ and Lane::users; never held across an await
    std::unordered_map<std::string, std::shared_ptr<Lane>> lanes_;
};

// The turns of every statement an agent runs in this process.
TabTurns& statement_turns();

// `database` for the statements of one tab: each statement, not the wait
// for an approval between them, takes one of the tab's turns.
std::shared_ptr<Database> with_tab_turns(std::shared_ptr<Database> database, std::string tab,
                                         TabTurns& turns = statement_turns());

}  // namespace trelvin::db
