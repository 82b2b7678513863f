#pragma once
// Turns at running statements, per calling tab: a tab runs at most a few
// statements at once and its others wait their turn, so one tab's long
// statements (a slow report, a lock wait) never take the threads and
// connections another tab's statements need.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "async/channel.hpp"
#include "async/notifier.hpp"
#include "cancel/cancel.hpp"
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

// At most this many connections past its size a pool opens for tabs that
// would otherwise wait on other tabs' long statements.
inline constexpr std::size_t kPoolGrowth = 4;

// Agents' share of one database's pool: its connections but one, which is
// kept for the person's own statements, divided among the tabs running or
// waiting there (each tab at least one). A tab's statement waits while the
// tab runs its share there and another tab waits. A tab running nothing
// there never waits on the others: when they hold all the agents'
// connections the pool grows by one for it, up to kPoolGrowth past its
// size, and shrinks again as statements end; `grow` hears how many
// connections past its size the pool may open now (in order: it is called
// with the shares' lock held, so it must not block). A pool of one is the
// whole database: it has nothing to keep back and never grows.
class PoolShares {
public:
    using Grow = std::function<void(std::size_t)>;
    explicit PoolShares(std::size_t pool, Grow grow = {})
        : slots_(pool > 1 ? pool - 1 : 1),
          most_(pool > 1 ? slots_ + kPoolGrowth : slots_),
          grow_(std::move(grow)) {}
    PoolShares(const PoolShares&) = delete;
    PoolShares& operator=(const PoolShares&) = delete;

    class Share {
    public:
        Share(Share&& other) noexcept
            : shares_(std::exchange(other.shares_, nullptr)), tab_(std::move(other.tab_)) {}
        Share& operator=(Share&&) = delete;
        ~Share();

    private:
        friend class PoolShares;
        Share(PoolShares& shares, std::string tab) : shares_(&shares), tab_(std::move(tab)) {}
        PoolShares* shares_;
        std::string tab_;
    };

    boost::asio::awaitable<Share> take(std::string tab);

    // Statements of agents running on the database now, and how many may
    // before the pool grows.
    std::size_t running() const;
    std::size_t slots() const { return slots_; }

private:
    struct Lane {
        std::size_t running = 0;
        std::size_t users = 0;  // running or waiting
    };
    void leave(const std::string& tab, bool ran);
    // With mutex_ held: tells `grow_` when the connections past the size
    // the running statements need changed.
    void resize();

    const std::size_t slots_;
    const std::size_t most_;  // slots_ and the growth
    Grow grow_;
    mutable std::mutex mutex_;  // guards lanes_, running_ and grown_; never held across an await
    std::unordered_map<std::string, Lane> lanes_;
    std::size_t running_ = 0;
    std::size_t grown_ = 0;
    async::Notifier changed_;
};

// `database` for the statements of one tab: each statement, not the wait
// for an approval between them, takes one of the tab's turns.
// Each statement also takes its tab's share of the database's pool; the
// shares are those of `database`, cut from its connections(), kept while a
// statement uses them.
std::shared_ptr<Database> with_tab_turns(std::shared_ptr<Database> database, std::string tab,
                                         TabTurns& turns = statement_turns());

// `database` whose statements end, with an error, once `cancel` fires:
// a read's server is told to stop, and the statement's turn and its pool
// connection come back. The database itself when there is no token.
std::shared_ptr<Database> stopped_by(std::shared_ptr<Database> database, std::shared_ptr<CancelToken> cancel);

}  // namespace trelvin::db
