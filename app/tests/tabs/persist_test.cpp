// Conversations on a full disk, with a small tmpfs as the configuration
// folder: what could not be stored is kept and stored in order once there
// is room, at the next message or by the retry on its timer, and the person
// is told once that history is not being saved.
#include "tabs/persist.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "error/try.hpp"
#include "paths/paths.hpp"
#include "session/queries.hpp"
#include "session/store.hpp"
#include "sessions/rail.hpp"
#include "tabs/create_agent.hpp"
#include "tabs/saved_chats.hpp"
#include "support/tabs_fixture.hpp"
#include "testing/small_disk.hpp"
#include "util/notices.hpp"

namespace trelvin::app::tabs {
namespace {

using namespace std::chrono_literals;
using provider::Role;

// A tab on the store as the app opens it, and what that store holds.
class StoredTab : public testing::SessionsTest {
protected:
    // The store as the app opens it at start, and a tab on it.
    void open_store() {
        auto opened = session::open_or_renew_session_store(paths::config_dir());
        ASSERT_TRUE(opened) << opened.error().message();
        waiting_ = opened->waiting_for_room.has_value();
        store_ = opened->store;
        manager_ = make_manager(store_);
        services_ = std::make_shared<testing::TestServices>(manager_, events_, HostWiring{});
        tab_ = add(*manager_, "New session");
    }

    void say(const std::string& text, Role role = Role::User) {
        run(persist_messages(*services_, *tab_, text_message(role, text), "Plan the release"));
    }

    // The stored texts of the tab's conversation, in order.
    std::vector<std::string> stored() {
        std::vector<std::string> texts;
        auto id = run([&]() -> boost::asio::awaitable<std::optional<std::int64_t>> {
            co_return (co_await tab_->conversation.lock())->id;
        }());
        if (!id) return texts;
        auto messages = session::load_messages(*store_->pool, *id);
        EXPECT_TRUE(messages) << messages.error().message();
        for (const auto& m : *messages) texts.push_back(std::get<provider::Text>(m.content.at(0)).text);
        return texts;
    }

    std::vector<std::string> notice_keys() {
        std::vector<std::string> keys;
        for (const auto& n : util::person_notices()) keys.push_back(n.key);
        return keys;
    }

    std::optional<session::SessionStore> store_;
    bool waiting_ = false;
    std::shared_ptr<sessions::SessionsManager> manager_;
    std::shared_ptr<testing::TestServices> services_;
    sessions::SessionPtr tab_;
};

class FullDisk : public StoredTab {
protected:
    void SetUp() override {
        util::clear_person_notices();
        if (!disk_.mounted()) GTEST_SKIP() << disk_.why();
        set_unsaved_retry_interval(std::chrono::hours(1));
    }
    void TearDown() override {
        set_unsaved_retry_interval(30s);
        util::clear_person_notices();
    }

    testing::SmallDisk disk_{paths::config_dir(), 512 * 1024};
};

TEST_F(FullDisk, MessagesThatFindNoRoomAreStoredInOrderAtTheNextMessage) {
    ASSERT_NO_FATAL_FAILURE(open_store());
    say("one");
    disk_.fill();
    ::testing::internal::CaptureStderr();
    say("two", Role::Assistant);
    say("three");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("warning: could not save a message: "), std::string::npos) << err;
    EXPECT_EQ(stored(), (std::vector<std::string>{"one"}));
    EXPECT_EQ(notice_keys(), std::vector<std::string>{std::string(sessions::kHistoryNotSavedNotice)});
    EXPECT_EQ(util::person_notices()[0].path, session::sessions_db_path(paths::config_dir()).string());

    disk_.make_room();
    say("four", Role::Assistant);
    EXPECT_EQ(stored(), (std::vector<std::string>{"one", "two", "three", "four"}));
    // The banner goes, with word that saving resumed.
    ASSERT_EQ(notice_keys(), std::vector<std::string>{"history-saved-again"});
    EXPECT_EQ(util::person_notices()[0].text, "Conversation history is being saved again.");
    EXPECT_EQ(util::person_notices()[0].replaces, sessions::kHistoryNotSavedNotice);
    say("five");
    EXPECT_EQ(notice_keys().size(), 1u);
}

TEST_F(FullDisk, TheRetryStoresATurnThatEndedOnAFullDiskWithoutANextMessage) {
    ASSERT_NO_FATAL_FAILURE(open_store());
    set_unsaved_retry_interval(20ms);
    disk_.fill();
    ::testing::internal::CaptureStderr();
    say("the prompt");
    say("the answer", Role::Assistant);
    EXPECT_TRUE(stored().empty());
    disk_.make_room();
    EXPECT_TRUE(trelvin::testing::eventually([&] { return stored().size() == 2; }));
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stored(), (std::vector<std::string>{"the prompt", "the answer"}));
    // Named by its first prompt, as if it had been stored at once.
    auto title = store_->pool->with([](sqlite::Connection& conn) -> Result<std::string> {
        auto stmt = TRY(conn.prepare("SELECT title FROM sessions"));
        if (!TRY(stmt.step())) return std::string("<none>");
        return std::string(stmt.column_text(0));
    });
    ASSERT_TRUE(title) << title.error().message();
    EXPECT_EQ(*title, "Plan the release");
}

TEST_F(FullDisk, AStoreOpenedOnAFullDiskStoresTheRunOnceThereIsRoom) {
    disk_.fill();
    ASSERT_NO_FATAL_FAILURE(open_store());
    EXPECT_TRUE(waiting_);
    ::testing::internal::CaptureStderr();
    say("first");
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(stored().empty());
    disk_.make_room();
    say("second", Role::Assistant);
    EXPECT_EQ(stored(), (std::vector<std::string>{"first", "second"}));
}

// An answer stored as it streams: each copy takes the place of the one
// before, and the whole answer takes the last copy's place, after what came
// meanwhile; the tab's record names the conversation from its first message.
TEST_F(StoredTab, AStreamedAnswerIsKeptAsItGrowsAndReplacedByTheWholeAnswer) {
    ASSERT_NO_FATAL_FAILURE(open_store());
    const std::function<bool()> streaming = [] { return true; };
    auto copy = [&](const std::string& text) {
        return run(store_streamed_reply(manager_->runtime(), *tab_, *store_,
                                        text_message(Role::Assistant, text), streaming));
    };
    // Nothing to follow before the prompt is stored.
    EXPECT_FALSE(copy("too early"));
    say("the prompt");
    const auto rail = sessions::load_rail();
    ASSERT_EQ(rail.size(), 1u);
    EXPECT_TRUE(rail[0].store_id.has_value());

    EXPECT_TRUE(copy("The answ"));
    EXPECT_EQ(stored(), (std::vector<std::string>{"the prompt", "The answ"}));
    EXPECT_TRUE(copy("The answer so"));
    EXPECT_EQ(stored(), (std::vector<std::string>{"the prompt", "The answer so"}));
    say("a note meanwhile", Role::Assistant);
    // Once the turn has ended, no copy comes after the whole answer.
    EXPECT_FALSE(run(store_streamed_reply(manager_->runtime(), *tab_, *store_,
                                          text_message(Role::Assistant, "late"), [] { return false; })));
    run(persist_reply(*services_, *tab_, text_message(Role::Assistant, "The answer so far."), "x"));
    EXPECT_EQ(stored(), (std::vector<std::string>{"the prompt", "a note meanwhile", "The answer so far."}));
    // The next answer streams into a row of its own.
    EXPECT_TRUE(copy("Second"));
    EXPECT_EQ(stored().back(), "Second");
    EXPECT_EQ(stored().size(), 4u);
}

// The texts of a stored-conversation answer, in order.
std::vector<std::string> texts_of(const SavedChatAnswer& chat) {
    std::vector<std::string> texts;
    if (!chat) return texts;
    for (const auto& m : (*chat)["messages"]) texts.push_back(m["content"].at(0)["text"]);
    return texts;
}

TEST_F(StoredTab, ALongConversationHoldsItsNewestPartAndReadsTheRestBackInOrder) {
    ASSERT_NO_FATAL_FAILURE(open_store());
    const std::size_t total = 2 * sessions::kHeldMessages + 37;
    std::vector<std::string> said;
    for (std::size_t i = 0; i < total; ++i) {
        said.push_back("message " + std::to_string(i));
        say(said.back(), i % 2 == 0 ? Role::User : Role::Assistant);
    }
    auto held = run([&]() -> boost::asio::awaitable<std::pair<std::size_t, std::size_t>> {
        auto conversation = co_await tab_->conversation.lock();
        co_return std::pair{conversation->messages.size(), conversation->earlier};
    }());
    EXPECT_LE(held.first, 2 * sessions::kHeldMessages);
    EXPECT_GT(held.second, 0u);
    EXPECT_EQ(held.first + held.second, total);

    auto history = run(session_history(*manager_, tab_->id));
    ASSERT_TRUE(history) << history.error();
    EXPECT_EQ(texts_of(history), said);
    EXPECT_EQ((*history)["times"].size(), total);
    auto saved = run(load_saved_chat(*manager_, (*history)["saved_id"].get<std::int64_t>()));
    EXPECT_EQ(texts_of(saved), said);

    // An answer still streaming is not part of it yet; the whole answer is.
    const std::function<bool()> streaming = [] { return true; };
    say("one more prompt");
    said.push_back("one more prompt");
    EXPECT_TRUE(run(store_streamed_reply(manager_->runtime(), *tab_, *store_,
                                         text_message(Role::Assistant, "Half an"), streaming)));
    EXPECT_EQ(texts_of(run(session_history(*manager_, tab_->id))), said);
    run(persist_reply(*services_, *tab_, text_message(Role::Assistant, "Half an answer."), "x"));
    said.push_back("Half an answer.");
    EXPECT_EQ(texts_of(run(session_history(*manager_, tab_->id))), said);
    EXPECT_EQ(stored(), said);

    // A new conversation in the tab starts from nothing.
    ASSERT_TRUE(run(new_session(*services_, tab_->id)));
    auto fresh = run(session_history(*manager_, tab_->id));
    ASSERT_TRUE(fresh);
    EXPECT_EQ((*fresh)["messages"], json::ordered_json::array());
}

}  // namespace
}  // namespace trelvin::app::tabs
