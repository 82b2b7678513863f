/*
 * Limits how many statements one tab runs at once, on the whole and on a single database, and lets
 * a cancel token end statements early. A TurnTaking wrapper first takes one of the tab's turns
 * from TabTurns, then a share of the database's pool from PoolShares, and only then calls the
 * database it wraps. Both are handed back by the destructors of Turn and Share, so an error or a
 * cancelled coroutine gives them back as well. PoolShares also asks the pool to grow when a tab
 * with nothing running would have to wait for others. Stoppable races a statement against the
 * token and answers with an error if the token wins.
 */
#include "db/tab_turns.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <map>

namespace trelvin::db {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

// The shares of each open database, by its handle, while a statement uses them.
std::mutex shares_mutex;  // "pool shares"; held for a lookup
// Keyed by address and held weakly: the statements own the shares, and the map only lets
// statements on the same database find the same ones. An entry whose statements have all ended is
// expired and is dropped by the next lookup.
std::map<const Database*, std::weak_ptr<PoolShares>> shares_by_database;

// Finds the shares now in use for the database or makes new ones, all under one lock, so two
// statements starting together cannot end up counting in separate shares.
std::shared_ptr<PoolShares> shares_of(const std::shared_ptr<Database>& database) {
    std::lock_guard lock(shares_mutex);
    std::erase_if(shares_by_database, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = shares_by_database[database.get()];
    auto shares = slot.lock();
    if (!shares) {
        // The callback holds the pool weakly, so the shares do not keep a database open; once it
        // is gone, a change of size is simply not passed on.
        std::weak_ptr<Database> pool = database;
        shares = std::make_shared<PoolShares>(database->connections(), [pool](std::size_t extra) {
            if (auto open = pool.lock()) open->allow_extra_connections(extra);
        });
        slot = shares;
    }
    return shares;
}

// Passes a database's calls on, with each statement waiting for its turn and its share first. The
// turn comes before the share: the other way round, a tab's third statement would hold a pool
// share while it waited for its own tab. Locals are destroyed in reverse, so the share goes back
// first, while the local shares pointer still keeps its PoolShares alive.
class TurnTaking final : public Database {
public:
    TurnTaking(std::shared_ptr<Database> inner, std::string tab, TabTurns& turns)
        : Database(KeepsNoCatalog{}), inner_(std::move(inner)), tab_(std::move(tab)), turns_(turns) {}

    sql::Driver driver() const override { return inner_->driver(); }
    bool read_only() const override { return inner_->read_only(); }
    boost::asio::awaitable<Result<sql::QueryResult>> query(std::string sql, std::uint64_t limit) override {
        auto turn = co_await turns_.take(tab_);
        auto shares = shares_of(inner_);
        auto share = co_await shares->take(tab_);
        co_return co_await inner_->query(std::move(sql), limit);
    }
    boost::asio::awaitable<CheckedRead> query_checked(std::string sql, std::uint64_t limit,
                                                      ReadCheck check) override {
        auto turn = co_await turns_.take(tab_);
        auto shares = shares_of(inner_);
        auto share = co_await shares->take(tab_);
        co_return co_await inner_->query_checked(std::move(sql), limit, std::move(check));
    }
    // Passed on as such: an approved held read must not run as a read.
    boost::asio::awaitable<Result<sql::QueryResult>> query_as_write(std::string sql,
                                                                    std::uint64_t limit) override {
        auto turn = co_await turns_.take(tab_);
        auto shares = shares_of(inner_);
        auto share = co_await shares->take(tab_);
        co_return co_await inner_->query_as_write(std::move(sql), limit);
    }
    boost::asio::awaitable<Result<std::uint64_t>> update_one_row(std::string sql,
                                                                 BoundValues values) override {
        auto turn = co_await turns_.take(tab_);
        auto shares = shares_of(inner_);
        auto share = co_await shares->take(tab_);
        co_return co_await inner_->update_one_row(std::move(sql), std::move(values));
    }
    boost::asio::awaitable<Result<sql::QueryResult>> preview_write(std::string sql, std::string after_sql,
                                                                   std::uint64_t cap) override {
        auto turn = co_await turns_.take(tab_);
        auto shares = shares_of(inner_);
        auto share = co_await shares->take(tab_);
        co_return co_await inner_->preview_write(std::move(sql), std::move(after_sql), cap);
    }
    // Closing takes no turn and no share, so it does not queue behind the tab's statements.
    boost::asio::awaitable<void> close() override { co_await inner_->close(); }
    FunctionCatalog& function_catalog() const override { return inner_->function_catalog(); }
    std::size_t connections() const override { return inner_->connections(); }
    void allow_extra_connections(std::size_t extra) override { inner_->allow_extra_connections(extra); }

private:
    std::shared_ptr<Database> inner_;
    std::string tab_;
    // Held by reference: the turns must outlive this wrapper and its running statements.
    TabTurns& turns_;
};

inline constexpr std::string_view kCancelled = "the call was cancelled";

// Passes a database's calls on and races the reads, and a query run as a write, against the cancel
// token. The side of the race that finishes first cancels the other.
class Stoppable final : public Database {
public:
    Stoppable(std::shared_ptr<Database> inner, std::shared_ptr<CancelToken> cancel)
        : Database(KeepsNoCatalog{}), inner_(std::move(inner)), cancel_(std::move(cancel)) {}

    sql::Driver driver() const override { return inner_->driver(); }
    bool read_only() const override { return inner_->read_only(); }
    boost::asio::awaitable<Result<sql::QueryResult>> query(std::string sql, std::uint64_t limit) override {
        // Looked at before the race, because the race would start the statement even when the
        // token had fired already.
        if (cancel_->is_cancelled()) co_return std::unexpected(CoreError::database(std::string(kCancelled)));
        auto raced = co_await (inner_->query(std::move(sql), limit) || cancel_->cancelled());
        // Index 1 is the token's side of the race; index 0 holds the statement's own result, be it
        // rows or an error.
        if (raced.index() == 1) co_return std::unexpected(CoreError::database(std::string(kCancelled)));
        co_return std::move(std::get<0>(raced));
    }
    boost::asio::awaitable<CheckedRead> query_checked(std::string sql, std::uint64_t limit,
                                                      ReadCheck check) override {
        // Built ahead because both ways of being cancelled return it; the fields other than the
        // result keep their defaults.
        CheckedRead cancelled;
        cancelled.result =
            Result<sql::QueryResult>(std::unexpected(CoreError::database(std::string(kCancelled))));
        if (cancel_->is_cancelled()) co_return cancelled;
        auto raced =
            co_await (inner_->query_checked(std::move(sql), limit, std::move(check)) || cancel_->cancelled());
        if (raced.index() == 1) co_return cancelled;
        co_return std::move(std::get<0>(raced));
    }
    boost::asio::awaitable<Result<sql::QueryResult>> query_as_write(std::string sql,
                                                                    std::uint64_t limit) override {
        if (cancel_->is_cancelled()) co_return std::unexpected(CoreError::database(std::string(kCancelled)));
        auto raced = co_await (inner_->query_as_write(std::move(sql), limit) || cancel_->cancelled());
        if (raced.index() == 1) co_return std::unexpected(CoreError::database(std::string(kCancelled)));
        co_return std::move(std::get<0>(raced));
    }
    boost::asio::awaitable<Result<sql::QueryResult>> preview_write(std::string sql, std::string after_sql,
                                                                   std::uint64_t cap) override {
        co_return co_await inner_->preview_write(std::move(sql), std::move(after_sql), cap);
    }
    boost::asio::awaitable<Result<std::uint64_t>> update_one_row(std::string sql,
                                                                 BoundValues values) override {
        co_return co_await inner_->update_one_row(std::move(sql), std::move(values));
    }
    boost::asio::awaitable<void> close() override { co_await inner_->close(); }
    FunctionCatalog& function_catalog() const override { return inner_->function_catalog(); }
    std::size_t connections() const override { return inner_->connections(); }
    void allow_extra_connections(std::size_t extra) override { inner_->allow_extra_connections(extra); }

private:
    std::shared_ptr<Database> inner_;
    std::shared_ptr<CancelToken> cancel_;
};

}  // namespace

std::shared_ptr<Database> stopped_by(std::shared_ptr<Database> database,
                                     std::shared_ptr<CancelToken> cancel) {
    if (!cancel) return database;
    return std::make_shared<Stoppable>(std::move(database), std::move(cancel));
}

TabTurns::Turn::~Turn() {
    // A moved-from Turn has an empty lane and gives nothing back, so each turn is returned once.
    if (!lane_) return;
    lane_->turns.send(0);
    turns_->leave(tab_);
}

// A lane is a channel filled with one token per allowed statement. With two tokens, a tab's third
// statement waits in recv until the destructor of an earlier Turn sends one back.
boost::asio::awaitable<TabTurns::Turn> TabTurns::take(std::string tab) {
    std::shared_ptr<Lane> lane;
    {
        std::lock_guard lock(mutex_);
        auto& slot = lanes_[tab];
        if (!slot) {
            slot = std::make_shared<Lane>();
            for (std::size_t i = 0; i < per_tab_; ++i) slot->turns.send(0);
        }
        lane = slot;
        // Counted under the lock that found the lane. Otherwise the lane could be erased before
        // the wait began, and the tab's next statement would get a second lane with a full set of
        // tokens.
        ++lane->users;
    }
    try {
        co_await lane->turns.recv();
    } catch (...) {
        // The wait was cancelled: no turn was taken.
        leave(tab);
        throw;
    }
    co_return Turn(*this, std::move(tab), std::move(lane));
}

// Erases the lane with its last user, so idle tabs take no room and the size of the map is the
// number of busy tabs.
void TabTurns::leave(const std::string& tab) {
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(tab);
    if (it != lanes_.end() && --it->second->users == 0) lanes_.erase(it);
}

std::size_t TabTurns::busy_tabs() const {
    std::lock_guard lock(mutex_);
    return lanes_.size();
}

PoolShares::Share::~Share() {
    if (shares_) shares_->leave(tab_, true);
}

// Counts the statement as a user of its tab, then checks the counts again after each change until
// it may run. With a pool of 5 there are 4 slots: a lone tab may use all 4, while two tabs have a
// share of 2 each.
boost::asio::awaitable<PoolShares::Share> PoolShares::take(std::string tab) {
    {
        std::lock_guard lock(mutex_);
        ++lanes_[tab].users;
    }
    try {
        for (;;) {
            // Listening starts before the counts are read; a statement ending between the check
            // and the wait would otherwise go unnoticed.
            auto registration = changed_.listen();
            {
                std::lock_guard lock(mutex_);
                Lane& lane = lanes_[tab];
                // This tab's own lane is in the map, so the divisor is at least 1. With 4 slots, 3
                // tabs get 1 each, and so do 6 tabs, through the lower bound.
                const std::size_t share = std::max<std::size_t>(slots_ / lanes_.size(), 1);
                // Past its share only while no other tab waits here.
                const bool others_wait = std::any_of(lanes_.begin(), lanes_.end(), [&](const auto& other) {
                    // More users than running statements means that at least one statement of that
                    // tab is still waiting.
                    return other.first != tab && other.second.users > other.second.running;
                });
                const bool in_share = (lane.running < share || !others_wait) && running_ < slots_;
                // The second case is for a tab running nothing here. If one tab holds all 4 slots
                // of a pool of 5, another tab's first statement still starts as the fifth, up to 8
                // in all. For a pool of 1 both limits are 1, so this case adds nothing.
                if (in_share || (lane.running == 0 && running_ < most_)) {
                    ++lane.running;
                    ++running_;
                    resize();
                    co_return Share(*this, std::move(tab));
                }
            }
            co_await registration.wait();
        }
    } catch (...) {
        // The wait was cancelled: no share was taken.
        leave(tab, false);
        throw;
    }
}

// `ran` tells a finished statement from a wait that was given up, which never raised the running
// counts and so must not lower them.
void PoolShares::leave(const std::string& tab, bool ran) {
    {
        std::lock_guard lock(mutex_);
        auto it = lanes_.find(tab);
        if (it != lanes_.end()) {
            if (ran) {
                --it->second.running;
                --running_;
                resize();
            }
            if (--it->second.users == 0) lanes_.erase(it);
        }
    }
    // Sent after a cancelled wait too: one tab or one waiter fewer can raise another tab's share
    // or let it go past its share.
    changed_.notify_all();
}

// Reports only changes. With 4 slots, 6 running statements need 2 extra connections; when one ends
// the callback hears 1, then 0, and nothing more while the count stays at 4 or below.
void PoolShares::resize() {
    const std::size_t grown = running_ > slots_ ? running_ - slots_ : 0;
    if (grown == grown_) return;
    grown_ = grown;
    if (grow_) grow_(grown);
}

std::size_t PoolShares::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

TabTurns& statement_turns() {
    static TabTurns turns;
    return turns;
}

std::shared_ptr<Database> with_tab_turns(std::shared_ptr<Database> database, std::string tab,
                                         TabTurns& turns) {
    return std::make_shared<TurnTaking>(std::move(database), std::move(tab), turns);
}

}  // namespace trelvin::db
