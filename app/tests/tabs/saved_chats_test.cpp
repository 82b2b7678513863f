// The stored-conversation commands over a real sessions.db: ranked search
// with marked snippets and its substring fall-back, loading, resuming,
// deleting with the review refs, and a tab's own history.
#include "tabs/saved_chats.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "session/search_index.hpp"
#include "sessions/command_helpers.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/git_repo.hpp"

namespace trelvin::app::tabs {
namespace {

namespace fs = std::filesystem;
using provider::Message;
using provider::Role;

// One text part per message, so a search snippet or a count in these tests comes from exactly the
// text given.
Message said(const std::string& text, Role role = Role::User) {
    return Message{role, {provider::Text{text}}};
}

// Reviews and archived tabs as plain maps.
class MapParts final : public SavedChatParts {
public:
    // Keyed by the conversation's id written as text, the form delete looks reviews up by.
    std::map<std::string, TakenReview> reviews;
    // Three outcomes hang on an id here: absent means no archived tab, a TabInfo means it reopens,
    // and a string is the reason it could not be reopened.
    std::map<std::int64_t, std::expected<sessions::TabInfo, std::string>> archived;

    // Hands a review out at most once. The entry leaves the map, so a test can tell from an empty
    // map that delete asked for it, and a second delete gets nothing.
    boost::asio::awaitable<std::optional<TakenReview>> take_review(async::Runtime&,
                                                                   std::string key) override {
        auto it = reviews.find(key);
        if (it == reviews.end()) co_return std::nullopt;
        // Copied before the erase, which destroys the entry the iterator points to.
        TakenReview taken = it->second;
        reviews.erase(it);
        co_return taken;
    }
    boost::asio::awaitable<std::optional<std::expected<sessions::TabInfo, std::string>>> reopen_archived(
        std::int64_t id) override {
        auto it = archived.find(id);
        if (it == archived.end()) co_return std::nullopt;
        co_return it->second;
    }
};

// A listed conversation stored without its folder and agent, at the
// fixture's time.
json::ordered_json listed(std::int64_t id, const std::string& title) {
    // The time is in milliseconds. Tests compare whole objects with this one, so a hit that
    // carried an extra key such as a snippet would fail.
    return {{"id", id}, {"title", title}, {"at", 1714557600000}, {"folder", nullptr}, {"agent", nullptr}};
}

// The ids stand in the order the search must list them; the vectors are compared element by
// element, so a wrong order fails like a wrong hit.
struct Case {
    std::string query;
    std::vector<std::int64_t> ids;
};

// Keeps a store with its search index, a manager on that store, and map-backed parts. Tests reach
// the same database both through the manager and directly through the pool.
class SavedChats : public testing::SessionsTest {
protected:
    void SetUp() override {
        store_ = open_store();
        manager_ = make_manager(store_);
    }
    // Stores a conversation and indexes it as the prompt flow would.
    std::int64_t stored(const std::string& title, const std::vector<Message>& messages) {
        // Storing writes the rows only, so the index is emptied and rebuilt from the whole
        // database afterwards. Conversations written earlier with store_conversation alone become
        // searchable at the next call of this method as well.
        const std::int64_t id = store_conversation(store_, title, messages);
        auto rebuilt = store_.pool->with([](sqlite::Connection& c) -> Result<void> {
            TRY_VOID(c.exec("DELETE FROM chat_fts"));
            TRY_VOID(session::rebuild_search_index(c));
            return {};
        });
        EXPECT_TRUE(rebuilt) << rebuilt.error().message();
        return id;
    }
    // Passes a missing query on as missing, not as an empty string, since the command accepts
    // both. Without a manager argument the fixture's own is asked.
    SavedChatAnswer search(std::optional<std::string> query, sessions::SessionsManager* on = nullptr) {
        return run(saved_chats(on ? *on : *manager_, std::move(query)));
    }
    // The ids a search lists, in order.
    std::vector<std::int64_t> found(const std::string& query) {
        // A failed search is reported as a test failure and then gives an empty list, so the error
        // is never read as hits.
        auto hits = search(query);
        EXPECT_TRUE(hits) << hits.error();
        std::vector<std::int64_t> ids;
        if (hits)
            for (const auto& hit : *hits) ids.push_back(hit["id"]);
        return ids;
    }
    // Expects a statement whose first row starts with a number. A query that fails gives -1, which
    // no count can be, so it is not mistaken for an empty table.
    std::int64_t count(const std::string& sql) {
        auto n = store_.pool->with([&](sqlite::Connection& c) -> Result<std::int64_t> {
            auto stmt = TRY(c.prepare(sql));
            TRY(stmt.step());
            return stmt.column_int64(0);
        });
        return n.value_or(-1);
    }

    session::SessionStore store_;
    std::shared_ptr<sessions::SessionsManager> manager_;
    MapParts parts_;
};

// The query comes down to the words foo and bar, without regard to case, spaces or punctuation.
// Only the first conversation has both: "foobar" starts with foo and "barn" starts with bar. The
// other two lack one word each.
TEST_F(SavedChats, FullTextHitsNeedEveryWordAsAPrefixAndCarryMarkedSnippets) {
    const std::int64_t both = stored("one", {said("the foobar met a barn owl")});
    stored("two", {said("only foo here")});
    stored("three", {said("bar alone")});
    auto hits = search(" Foo, bar! ");
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0]["id"], both);
    EXPECT_EQ((*hits)[0]["title"], "one");
    // \x02 and \x03 enclose each matched word. The literal is split after \x02 because a hex
    // escape takes in every hex digit that follows, and the f of "foobar" or the b of "barn" would
    // become part of it.
    EXPECT_EQ((*hits)[0]["snippet"],
              "the \x02"
              "foobar\x03 met a \x02"
              "barn\x03 owl\n");
}

// Title matches come first, newest first, then conversations that match only in a message. For
// DEPLOY that gives notes, then the older pipeline, then talk, which is newer than pipeline but
// has the word only in what was said.
TEST_F(SavedChats, TitlesAreSearchedTooAndListedBeforeMessageHits) {
    const std::int64_t pipeline = stored("Deploy pipeline", {said("nothing to see")});
    const std::int64_t talk = stored("Weekly talk", {said("the deploy went fine")});
    const std::int64_t notes = stored("deploy notes", {said("deploy again")});
    // Holds "deploy" only inside a word, so it must stay out of the results.
    stored("Undeployable", {said("quiet")});
    // The newest title that matches, but nothing was ever said in it.
    stored("Deploy draft", {});
    // A word matches the start of a title's word, in any case, as a prefix
    // term matches a message; a title match needs every word.
    const std::vector<Case> cases = {
        {"DEPLOY", {notes, pipeline, talk}},
        {"pipe deploy", {pipeline}},
        {"line", {}},
        {"deploy weekly", {}},
    };
    // "line" finds nothing because it only ends "pipeline". "deploy weekly" finds nothing because
    // the talk has one word in its title and the other in its message, and the two are not added
    // up.
    for (const Case& c : cases) EXPECT_EQ(found(c.query), c.ids) << c.query;
    // A title hit shows the snippet of its best message when one matches.
    auto hits = search("deploy");
    ASSERT_TRUE(hits);
    EXPECT_EQ((*hits)[0]["snippet"],
              "\x02"
              "deploy\x03 again\n");
    // The pipeline conversation matched by title alone, so the key is absent rather than empty.
    EXPECT_FALSE((*hits)[1].contains("snippet"));
    EXPECT_EQ((*hits)[2]["snippet"],
              "the \x02"
              "deploy\x03 went fine\n");
}

// Each message says only "quiet", so the hits below can come from titles alone. Later
// conversations are listed first: "deploy" gives lines, redeploy, uber, the reverse of the order
// they are stored in.
TEST_F(SavedChats, TitlesInAndBeyondAsciiAreMatchedInTheirOrder) {
    const std::int64_t uber = stored("\u00DCber deploy", {said("quiet")});
    const std::int64_t redeploy = stored("redeploy, then deploy-fix", {said("quiet")});
    const std::int64_t lines = stored("Deploy\nsecond line", {said("quiet")});
    const std::int64_t overview = stored("\u00DCBERSICHT pipeline", {said("quiet")});
    const std::int64_t pipeline = stored("pipeline", {said("quiet")});
    const std::vector<Case> cases = {
        {"deploy", {lines, redeploy, uber}},  // "redeploy" first holds it inside a word
        {"\u00FCber", {overview, uber}},
        {"pipe", {pipeline, overview}},
        {"line", {lines}},  // a title's line feed separates words
        {"second DEPLOY", {lines}},
        {"fix redeploy", {redeploy}},
        {"deployfix", {}},
        {"ploy", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(found(c.query), c.ids) << c.query;
}

// Two conversations are stored, then the first gets a folder, an agent and a newer message. Its
// listed time must follow that message and not the one it began with.
TEST_F(SavedChats, HitsCarryTheNewestMessagesTimeTheFolderAndTheAgent) {
    const std::int64_t id = stored("t", {said("needle")});
    store_conversation(store_, "later", {said("more")}, "2024-05-02 08:30:00");
    auto set = store_.pool->with([&](sqlite::Connection& c) -> Result<void> {
        auto stmt = TRY(c.prepare("UPDATE sessions SET folder = '/work/app', agent = 'codex' WHERE id = ?"));
        TRY_VOID(stmt.bind(1, id));
        TRY_VOID(stmt.run());
        auto later =
            TRY(c.prepare("INSERT INTO messages (session_id, payload, created_at) VALUES (?, ?, ?)"));
        TRY_VOID(later.bind(1, id));
        TRY_VOID(later.bind(2, std::string_view(provider::write_message(said("needle again")))));
        TRY_VOID(later.bind(3, std::string_view("2024-05-03 00:00:01")));
        return later.run();
    });
    ASSERT_TRUE(set) << set.error().message();
    // The time is that of the added message in milliseconds, 136801000 after the first message's
    // 1714557600000.
    const json::ordered_json facts = {{"at", 1714694401000}, {"folder", "/work/app"}, {"agent", "codex"}};
    // One query goes through the search and the empty one through the plain listing; both must
    // report the same facts.
    for (const std::string query : {"needle", ""}) {
        auto hits = search(query);
        ASSERT_TRUE(hits) << hits.error();
        // The last hit is the first conversation in both cases. It is the only match for "needle",
        // and in the full listing the one stored after it comes ahead, although its message is
        // older.
        const auto& hit = hits->back();
        EXPECT_EQ(hit["id"], id) << query;
        for (const auto& [key, value] : facts.items()) EXPECT_EQ(hit[key], value) << query << " " << key;
    }
}

TEST_F(SavedChats, EachConversationIsListedOnceAndAtMostAHundred) {
    std::vector<Message> many(30, said("needle in the stack"));
    const std::int64_t busy = stored("busy", many);
    // Stored without indexing to avoid 120 rebuilds; the stored() call that follows indexes them
    // all at once.
    for (int i = 0; i < 120; ++i) store_conversation(store_, "c" + std::to_string(i), {said("needle")});
    stored("last", {said("hay")});
    auto hits = search("needle");
    ASSERT_TRUE(hits) << hits.error();
    // 121 conversations contain the word, so the limit has to cut the list.
    EXPECT_EQ(hits->size(), 100u);
    std::size_t seen = 0;
    for (const auto& hit : *hits) seen += hit["id"] == busy ? 1 : 0;
    // Thirty matching messages may give one entry at most. Zero is accepted too, because the limit
    // may have cut this conversation.
    EXPECT_LE(seen, 1u);
}

// A query without a single word counts as no query: missing, empty, only spaces including the wide
// U+3000, or a lone percent sign, which must not act as a search pattern. The conversation without
// messages is left out.
TEST_F(SavedChats, NoWordsListEveryConversationWithAMessageNewestFirstWithoutSnippets) {
    const std::int64_t a = stored("a", {said("x")});
    const std::int64_t b = stored("b", {said("y")});
    stored("empty", {});
    const json::ordered_json expected = {listed(b, "b"), listed(a, "a")};
    for (const std::optional<std::string> query :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(" \u3000 "), std::optional<std::string>("%")}) {
        EXPECT_EQ(search(query), SavedChatAnswer(expected)) << query.value_or("<none>");
    }
}

TEST_F(SavedChats, WithoutTheIndexEveryQueryIsASubstringScanAndDeleteSparesTheIndex) {
    const std::int64_t id = stored("Report", {said("quarterly numbers")});
    stored("other", {said("nothing")});
    // The copy shares the database pool with store_, so what this manager deletes shows up in the
    // counts taken through the fixture.
    session::SessionStore plain = store_;
    plain.search_index = false;
    auto manager = make_manager(plain);
    // Braces around one object make a JSON array with one element, which is the shape of a result
    // list.
    EXPECT_EQ(search("report", manager.get()), SavedChatAnswer(json::ordered_json{listed(id, "Report")}));
    // The text runs across a word boundary in "quarterly numbers". No word starts with "ly", so
    // only a substring scan can find it.
    EXPECT_EQ(search("ly num", manager.get()), SavedChatAnswer(json::ordered_json{listed(id, "Report")}));

    ASSERT_EQ(run(delete_saved_chat(*manager, parts_, id)), SavedChatAnswer(nullptr));
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE session_id = " + std::to_string(id)), 0);
    // With the index switched off, delete leaves the index rows alone, so the conversation's entry
    // is still there.
    EXPECT_EQ(count("SELECT count(*) FROM chat_fts WHERE session_id = " + std::to_string(id)), 1);
}

// Listing answers with an empty array and no error, while loading and deleting, which name one
// conversation, report that history is unavailable.
TEST_F(SavedChats, WithoutTheDatabaseListsAreEmptyAndTheRestIsUnavailable) {
    auto manager = make_manager();
    EXPECT_EQ(search("x", manager.get()), SavedChatAnswer(json::ordered_json::array()));
    const SavedChatAnswer unavailable = std::unexpected(std::string(kHistoryUnavailable));
    EXPECT_EQ(run(load_saved_chat(*manager, 1)), unavailable);
    EXPECT_EQ(run(delete_saved_chat(*manager, parts_, 1)), unavailable);
}

TEST_F(SavedChats, LoadGivesTheMessagesWithTheirStoringTimes) {
    const std::int64_t id = stored("t", {said("hi"), said("hello", Role::Assistant)});
    auto chat = run(load_saved_chat(*manager_, id));
    ASSERT_TRUE(chat) << chat.error();
    EXPECT_EQ((*chat)["saved_id"], id);
    EXPECT_EQ((*chat)["messages"].size(), 2u);
    EXPECT_EQ((*chat)["messages"][1]["role"], "assistant");
    // Times run parallel to the messages, one each. The extra parentheses keep the macro from
    // splitting the braced list at its comma.
    EXPECT_EQ((*chat)["times"], (json::ordered_json{1714557600000, 1714557600000}));
    EXPECT_FALSE(chat->contains("opened"));

    auto none = run(load_saved_chat(*manager_, 999));
    ASSERT_TRUE(none);
    // An unknown id is not an error: it comes back with empty lists. Comparing the dumped text
    // also fixes the order of the keys.
    EXPECT_EQ(none->dump(), R"({"messages":[],"saved_id":999,"times":[]})");
}

TEST_F(SavedChats, DeleteRemovesTheRowsAndOnlyThisConversationsReviewRefs) {
    const std::int64_t id = stored("t", {said("words to find")});
    testing::GitSandbox git;
    const fs::path repo = git.init("r");
    const std::string key = std::to_string(id);
    // The third ref belongs to a conversation whose id merely begins with the same digits. For id
    // 1 the refs are under 1/ and 10/, and deleting 1 must not touch 10.
    for (const std::string ref : {"refs/trelvin/review/" + key + "/r1", "refs/trelvin/review/" + key + "/r2",
                                  "refs/trelvin/review/" + key + "0/r1"})
        git.git(repo, {"update-ref", ref, "HEAD"});
    parts_.reviews[key] = {repo};

    ASSERT_EQ(run(delete_saved_chat(*manager_, parts_, id)), SavedChatAnswer(nullptr));
    EXPECT_EQ(count("SELECT count(*) FROM sessions"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM chat_fts"), 0);
    // Delete took the review from the parts, which is how it learned the repository to drop refs
    // from.
    EXPECT_TRUE(parts_.reviews.empty());
    EXPECT_EQ(git.git(repo, {"for-each-ref", "--format=%(refname)", "refs/trelvin/review/"}),
              "refs/trelvin/review/" + key + "0/r1");
    // Twice is no error.
    EXPECT_EQ(run(delete_saved_chat(*manager_, parts_, id)), SavedChatAnswer(nullptr));
}

// The tab still points to the deleted row. Afterwards its stored id must be null, so that nothing
// more is written under an id that is gone, while the message held in memory stays visible.
TEST_F(SavedChats, AfterADeleteATabThatStoredIntoItStartsAFreshStoredConversation) {
    const std::int64_t id = stored("t", {said("earlier")});
    auto tab = add(*manager_);
    // The coroutine uses the captures of a temporary lambda, which lives until the end of this
    // statement; run completes it before then.
    run([&]() -> boost::asio::awaitable<void> {
        auto conversation = co_await tab->conversation.lock();
        conversation->id = id;
        conversation->messages = {said("earlier")};
    }());
    ASSERT_EQ(run(delete_saved_chat(*manager_, parts_, id)), SavedChatAnswer(nullptr));
    auto history = run(session_history(*manager_, tab->id));
    ASSERT_TRUE(history);
    EXPECT_TRUE((*history)["saved_id"].is_null());
    EXPECT_EQ((*history)["messages"].size(), 1u);
}

// The order of choice is a tab that already shows the conversation, then the archive, then a
// refusal that depends on the tab the request came from.
TEST_F(SavedChats, ResumeSelectsTheTabThatShowsItElseTheArchiveElseRefuses) {
    const std::int64_t id = stored("t", {said("x")});
    auto first = add(*manager_);
    auto second = add(*manager_);
    run([&]() -> boost::asio::awaitable<void> {
        auto state = co_await second->state.write();
        state->saved_id = id;
    }());
    // The requesting tab does not exist, yet this succeeds: an open tab shows the conversation, so
    // the request never gets as far as checking who asked.
    auto shown = run(resume_saved_chat(*manager_, parts_, std::string("nope"), id));
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ((*shown)["opened"]["id"], second->id);
    // The messages stay empty although one is stored, because the answer points to a tab that is
    // already open.
    EXPECT_EQ((*shown)["messages"], json::ordered_json::array());
    EXPECT_EQ(run(sessions::active_tab_id(*manager_)), second->id);

    sessions::TabInfo archived;
    archived.id = "s9";
    parts_.archived.emplace(77, archived);
    parts_.archived.emplace(78, std::unexpected(std::string("That tab's folder is gone.")));
    auto reopened = run(resume_saved_chat(*manager_, parts_, std::nullopt, 77));
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)["opened"]["id"], "s9");
    EXPECT_EQ(run(resume_saved_chat(*manager_, parts_, std::nullopt, 78)),
              SavedChatAnswer(std::unexpected(std::string("That tab's folder is gone."))));

    // Conversation 5 is neither shown nor archived. A real requesting tab gets the refusal to
    // replace its own history, an unknown one gets the missing-tab error.
    EXPECT_EQ(run(resume_saved_chat(*manager_, parts_, first->id, 5)),
              SavedChatAnswer(std::unexpected(std::string(kKeepsOwnHistory))));
    EXPECT_EQ(run(resume_saved_chat(*manager_, parts_, std::string("s404"), 5)),
              SavedChatAnswer(std::unexpected(std::string(sessions::kNoSession))));
}

TEST_F(SavedChats, HistoryComesFromMemoryWithTimesOnlyWhenTheCountsAgree) {
    const std::int64_t id = stored("t", {said("a"), said("b")});
    auto tab = add(*manager_);
    // Replaces the stored id and the messages held in memory together, without touching the
    // database, so the two can be made to disagree.
    auto set = [&](std::optional<std::int64_t> saved, std::vector<Message> messages) {
        run([&]() -> boost::asio::awaitable<void> {
            auto conversation = co_await tab->conversation.lock();
            conversation->id = saved;
            conversation->messages = std::move(messages);
        }());
    };
    set(id, {said("a"), said("b")});
    // No tab id is given; the answer is that of the only tab there is.
    auto whole = run(session_history(*manager_, std::nullopt));
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ((*whole)["times"].size(), 2u);

    set(id, {said("a"), said("b"), said("c")});
    auto ahead = run(session_history(*manager_, tab->id));
    ASSERT_TRUE(ahead);
    EXPECT_EQ((*ahead)["messages"].size(), 3u);
    // Three messages in memory face two stored ones. Times could no longer be matched to messages
    // by position, so none are given.
    EXPECT_EQ((*ahead)["times"], json::ordered_json::array());

    set(std::nullopt, {said("private")});
    auto unsaved = run(session_history(*manager_, tab->id));
    ASSERT_TRUE(unsaved);
    EXPECT_TRUE((*unsaved)["saved_id"].is_null());
    EXPECT_EQ(run(session_history(*manager_, std::string("s404"))),
              SavedChatAnswer(std::unexpected(std::string(sessions::kNoSession))));
}

}  // namespace
}  // namespace trelvin::app::tabs
