/*
 * Lets tests exercise a sessions manager whose surroundings they set by hand. The manager puts its
 * questions to a neighbours object whose public fields the test fills, and coroutines are run to
 * their end on the fixture's runtime. A test that needs saved history opens the store and writes
 * rows straight to SQLite, without going through the manager. make_manager does not attach the
 * event recorder, so a test passes events_ itself wherever a sink is wanted.
 */
#pragma once
// What the session tests share: a runtime, a recording event sink, and
// neighbours that stand in for the archive, the spend caps and the approval
// levels with fixed answers.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "error/try.hpp"
#include "events/event_sink.hpp"
#include "paths/paths.hpp"
#include "provider/message.hpp"
#include "session/store.hpp"
#include "sessions/manager.hpp"
#include "sessions/neighbours.hpp"
#include "testing/async_run.hpp"
#include "testing/test_home.hpp"

namespace trelvin::testing {

class RecordingEvents final : public app::events::EventSink {
public:
    struct Sent {
        std::string event;
        json::ordered_json payload;
    };
    void emit(const std::string& event, const json::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        sent_.push_back({event, payload});
    }
    // A copy, so the caller can walk it while other threads emit.
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Spares copying every payload when only the number matters.
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

// The fields have no lock, so change them only while no task that reads them is running.
class FixedNeighbours final : public app::sessions::TabNeighbours {
public:
    std::set<std::string> archived;
    app::sessions::Caps caps;
    // By tab id.
    std::map<std::string, std::uint8_t> levels;

    std::set<std::string> archived_agent_names() override { return archived; }
    app::sessions::Caps current_caps() override { return caps; }
    boost::asio::awaitable<std::optional<std::uint8_t>> tab_approval_level(
        app::sessions::Session& tab) override {
        auto it = levels.find(tab.id);
        // A tab that is not listed gives no level, which is not the same as level 0: with levels
        // {"a": 2}, "a" gives 2 and "b" gives nullopt. The optional is spelled out because nullopt
        // and an integer have no common type for the conditional.
        co_return it == levels.end() ? std::nullopt : std::optional<std::uint8_t>(it->second);
    }
};

class SessionsTest : public HomeTest {
protected:
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return finish(runtime_, std::move(task));
    }

    // Without a store the manager gets nullopt. Managers made in one test share the one
    // neighbours_ object.
    std::shared_ptr<app::sessions::SessionsManager> make_manager(
        std::optional<session::SessionStore> store = std::nullopt) {
        return app::sessions::new_sessions_manager(runtime_, std::move(store), neighbours_);
    }

    // Adds a tab with a group and a title only.
    app::sessions::SessionPtr add(app::sessions::SessionsManager& manager, std::string title = "t") {
        return run(app::sessions::add_tab(manager, "main", std::nullopt, std::nullopt, std::move(title)));
    }

    std::string name_of(app::sessions::Session& tab) {
        // Capturing by reference works because run returns only after the coroutine has ended. The
        // name is copied out while the read guard is still held.
        return run([&]() -> boost::asio::awaitable<std::string> {
            auto state = co_await tab.state.read();
            co_return state->agent_name;
        }());
    }

    session::SessionStore open_store() {
        auto store = session::open_session_store(paths::config_dir());
        EXPECT_TRUE(store) << store.error().message();
        return *store;
    }

    // A stored conversation with these messages, as the prompt flow stores
    // them; gives its id.
    static std::int64_t store_conversation(session::SessionStore& store, const std::string& title,
                                           const std::vector<provider::Message>& messages,
                                           const std::string& created_at = "2024-05-01 10:00:00") {
        // The sessions row is written before the transaction begins, so it stays even if a message
        // fails later. An empty message list gives a conversation with a title and no messages.
        auto id = store.pool->with([&](sqlite::Connection& c) -> Result<std::int64_t> {
            auto insert = TRY(c.prepare("INSERT INTO sessions (title) VALUES (?)"));
            TRY_VOID(insert.bind(1, std::string_view(title)));
            TRY_VOID(insert.run());
            // Read before any message goes in, since each insert on this connection changes it. If
            // the title became row 3 and two messages rows 10 and 11, asking afterwards would give
            // 11.
            const std::int64_t session_id = c.last_insert_rowid();
            auto tx = TRY(sqlite::Transaction::begin(c));
            auto message =
                TRY(c.prepare("INSERT INTO messages (session_id, payload, created_at) VALUES (?, ?, ?)"));
            for (const provider::Message& m : messages) {
                // SQLite does not accept new bindings on a statement that has been stepped until
                // it is reset. On the first pass this changes nothing.
                message.reset();
                TRY_VOID(message.bind(1, session_id));
                TRY_VOID(message.bind(2, std::string_view(provider::write_message(m))));
                // All messages of one call share this time, so sorting by created_at alone cannot
                // tell their order.
                TRY_VOID(message.bind(3, std::string_view(created_at)));
                TRY_VOID(message.run());
            }
            TRY_VOID(tx.commit());
            return session_id;
        });
        EXPECT_TRUE(id) << id.error().message();
        // SQLite numbers new rows from 1, so the 0 of a failed insert matches no conversation made
        // here.
        return id.value_or(0);
    }

    static std::string stored_title(session::SessionStore& store, std::int64_t id) {
        auto title = store.pool->with([&](sqlite::Connection& c) -> Result<std::string> {
            auto stmt = TRY(c.prepare("SELECT title FROM sessions WHERE id = ?"));
            TRY_VOID(stmt.bind(1, id));
            TRY(stmt.step());
            // Copied because the column's text belongs to the statement, which ends with this
            // lambda.
            return std::string(stmt.column_text(0));
        });
        // Stands for a query that failed, so a comparison with a real title fails with readable
        // text.
        return title.value_or("<none>");
    }

    async::Runtime runtime_{2, 2};
    std::shared_ptr<FixedNeighbours> neighbours_ = std::make_shared<FixedNeighbours>();
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
};

}  // namespace trelvin::testing
