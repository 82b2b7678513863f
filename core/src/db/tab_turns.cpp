#include "db/tab_turns.hpp"

namespace trelvin::db {

namespace {

class TurnTaking final : public Database {
public:
    TurnTaking(std::shared_ptr<Database> inner, std::string tab, TabTurns& turns)
        : inner_(std::move(inner)), tab_(std::move(tab)), turns_(turns) {}

    sql::Driver driver() const override { return inner_->driver(); }
    bool read_only() const override { return inner_->read_only(); }
    boost::asio::awaitable<Result<sql::QueryResult>> query(std::string sql, std::uint64_t limit) override {
        auto turn = co_await turns_.take(tab_);
        co_return co_await inner_->query(std::move(sql), limit);
    }
    boost::asio::awaitable<Result<sql::QueryResult>> preview_write(std::string sql, std::string after_sql,
                                                                   std::uint64_t cap) override {
        auto turn = co_await turns_.take(tab_);
        co_return co_await inner_->preview_write(std::move(sql), std::move(after_sql), cap);
    }
    boost::asio::awaitable<void> close() override { co_await inner_->close(); }

private:
    std::shared_ptr<Database> inner_;
    std::string tab_;
    TabTurns& turns_;
};

}  // namespace

TabTurns::Turn::~Turn() {
    if (!lane_) return;
    lane_->turns.send(0);
    turns_->leave(tab_);
}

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

void TabTurns::leave(const std::string& tab) {
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(tab);
    if (it != lanes_.end() && --it->second->users == 0) lanes_.erase(it);
}

std::size_t TabTurns::busy_tabs() const {
    std::lock_guard lock(mutex_);
    return lanes_.size();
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
