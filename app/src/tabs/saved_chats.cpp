/*
 * Carries out the commands on stored conversations and turns each result into ordered JSON or an
 * error text. Database work is handed to the pool as a callable, so the coroutine only awaits it.
 * Listing gathers the conversations first and then their facts by the same ids, while loading,
 * resuming and reading a tab's history each fill a SavedChat that answer() converts. Deleting
 * follows a fixed order: open tabs are detached from the conversation, its rows are removed, and
 * the review refs go last.
 */
#include "tabs/saved_chats.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "error/try.hpp"
#include "provider/message.hpp"
#include "session/queries_async.hpp"
#include "session/search_hits.hpp"
#include "sessions/command_helpers.hpp"
#include "sqlite/sqlite.hpp"
#include "tabs/review_refs.hpp"
#include "tabs/saved_chat.hpp"
#include "tabs/stored_messages.hpp"
#include "util/text.hpp"

namespace trelvin::app::tabs {

namespace asio = boost::asio;

namespace {

// An empty list stays empty, which in SavedChat means that no times are given.
std::vector<std::uint64_t> unsigned_times(const std::vector<std::int64_t>& times) {
    return std::vector<std::uint64_t>(times.begin(), times.end());
}

// Writes the chat as text and parses it back into a value, so the layout and its key order are set
// in write_saved_chat alone.
SavedChatAnswer answer(const SavedChat& chat) {
    auto text = write_saved_chat(chat);
    if (!text) return std::unexpected(text.error().message());
    return json::ordered_json::parse(*text);
}

// Every open tab, the manager tab included.
asio::awaitable<std::vector<sessions::SessionPtr>> every_tab(sessions::SessionsManager& manager) {
    auto tabs = co_await sessions::list_sessions(manager);
    if (auto manager_tab = co_await sessions::manager_tab(manager)) tabs.push_back(std::move(manager_tab));
    co_return tabs;
}

// Removes what hangs on the conversation before the sessions row itself. The index table is named
// only when search_index is set, because preparing a statement on a table that does not exist
// fails. The first error ends the work and is returned.
Result<void> delete_rows(session::Pool& pool, std::int64_t id, bool search_index) {
    return pool.with([&](sqlite::Connection& c) -> Result<void> {
        std::vector<const char*> statements;
        if (search_index) statements.push_back("DELETE FROM chat_fts WHERE session_id = ?");
        statements.push_back("DELETE FROM messages WHERE session_id = ?");
        statements.push_back("DELETE FROM sessions WHERE id = ?");
        for (const char* sql : statements) {
            auto stmt = TRY(c.prepare(sql));
            TRY_VOID(stmt.bind(1, id));
            TRY_VOID(stmt.run());
        }
        return {};
    });
}

struct StoredHistory {
    std::vector<provider::Message> messages;
    // Empty when a time cannot be read.
    std::vector<std::int64_t> times;
};

// A conversation's stored messages in order with their storing times,
// without the copy of an answer still streaming (`skip`), which the
// conversation does not hold yet.
Result<StoredHistory> stored_history(session::Pool& pool, std::int64_t id, std::optional<std::int64_t> skip) {
    return pool.with([&](sqlite::Connection& c) -> Result<StoredHistory> {
        // A null ?2 skips nothing. strftime yields whole seconds, or null for a created_at it
        // cannot read, and ordering by id gives the order of storing.
        auto stmt = TRY(c.prepare(
            "SELECT payload, CAST(strftime('%s', created_at) AS INTEGER) FROM messages "
            "WHERE session_id = ?1 AND (?2 IS NULL OR id <> ?2) ORDER BY id"));
        TRY_VOID(stmt.bind(1, id));
        TRY_VOID(stmt.bind(2, skip));
        StoredHistory out;
        bool timed = true;
        while (TRY(stmt.step())) {
            auto message = provider::read_message(stmt.column_text(0));
            // One message that cannot be read fails the whole history, so a conversation is not
            // shown with a silent gap.
            if (!message) return std::unexpected(CoreError::database(message.error().message()));
            out.messages.push_back(std::move(*message));
            // Once a time is null, timed stays false and no further times are added. With three
            // messages and the second time unreadable, one entry is collected and then cleared
            // after the loop, so times holds one entry per message or none. Seconds become
            // milliseconds: 1700000000 is kept as 1700000000000.
            timed = timed && !stmt.is_null(1);
            if (timed) out.times.push_back(stmt.column_int64(1) * 1000);
        }
        if (!timed) out.times.clear();
        return out;
    });
}

struct ListedChat {
    std::int64_t id = 0;
    std::string title;
    std::optional<std::string> snippet;
};

// The snippet key is left out when there is none, while at, folder and agent are written in either
// case, as null when unknown.
json::ordered_json chat_hit(const ListedChat& chat, const session::ChatFacts& facts) {
    json::ordered_json hit = {{"id", chat.id}, {"title", chat.title}};
    if (chat.snippet) hit["snippet"] = *chat.snippet;
    hit["at"] = facts.at_ms ? json::ordered_json(*facts.at_ms) : json::ordered_json(nullptr);
    hit["folder"] = facts.folder ? json::ordered_json(*facts.folder) : json::ordered_json(nullptr);
    hit["agent"] = facts.agent ? json::ordered_json(*facts.agent) : json::ordered_json(nullptr);
    return hit;
}

// Conversations whose title holds every word, newest first: the index holds
// only the messages' text. Only a title that matches has its messages
// looked at (a conversation without any is left out).
Result<std::vector<ListedChat>> titled_chats(session::Pool& pool, session::TitleList& list,
                                             const std::vector<std::string>& words) {
    auto lease = TRY(pool.acquire());
    // Held for the whole loop, since the matcher's results are row numbers into exactly this list
    // of titles.
    const std::shared_ptr<const session::TitleList::Titles> titles = TRY(list.current(lease));
    // Prepared at the first title that matches: most searches find none.
    std::optional<sqlite::Statement> stored;
    const TitleMatcher matcher(words);
    std::vector<ListedChat> chats;
    for (const std::size_t row : matcher.matching_rows(*titles)) {
        // Checked before the row is looked at, so a full list costs no further existence queries.
        if (chats.size() >= session::kMaxSearchHits) break;
        const session::TitledSession& titled = titles->rows[row];
        if (!stored)
            stored.emplace(
                TRY(lease->prepare_cached("SELECT EXISTS (SELECT 1 FROM messages WHERE session_id = ?)")));
        // The one statement serves all matching titles, and SQLite refuses to bind a new id to a
        // statement that has been stepped and not reset.
        stored->reset();
        TRY_VOID(stored->bind(1, titled.id));
        if (TRY(stored->step()) && stored->column_int64(0) != 0)
            chats.push_back({titled.id, titled.title, std::nullopt});
    }
    return chats;
}

struct Listing {
    std::vector<ListedChat> chats;
    std::vector<session::ChatFacts> facts;
};

// The whole listing in one job on the pool: the title scan, the one
// full-text statement and the facts each cost less than a trip to the pool
// and back.
Result<Listing> list_chats(session::Pool& pool, session::TitleList& titles, bool search_index,
                           const std::string& trimmed) {
    const std::vector<std::string> words = search_words(trimmed);
    Listing out;
    // Without an index, or when the text yields no words, the search falls to search_sessions
    // below, which gets no text at all for a blank query rather than an empty string.
    if (search_index && !words.empty()) {
        out.chats = TRY(titled_chats(pool, titles, words));
        std::string match;
        // Terms are joined by one space with none in front: x and y give "x y".
        for (const std::string& term : query_words(trimmed)) match += (match.empty() ? "" : " ") + term;
        std::vector<session::SearchHit> hits = TRY(session::search_transcripts(pool, match));
        // A conversation found by its title too keeps its place and shows
        // its best message's snippet.
        for (session::SearchHit& hit : hits) {
            auto titled = std::ranges::find(out.chats, hit.id, &ListedChat::id);
            if (titled != out.chats.end()) {
                titled->snippet = std::move(hit.snippet);
            } else if (out.chats.size() < session::kMaxSearchHits) {
                // A new hit is dropped once the list is full, but the loop goes on, because a
                // later hit may still bring the snippet for a conversation already listed by its
                // title.
                out.chats.push_back({hit.id, std::move(hit.title), std::move(hit.snippet)});
            }
        }
    } else {
        std::optional<std::string_view> text;
        if (!trimmed.empty()) text = trimmed;
        std::vector<session::SessionMatch> matches = TRY(session::search_sessions(pool, text));
        for (session::SessionMatch& m : matches)
            out.chats.push_back({m.id, std::move(m.title), std::nullopt});
    }
    // The ids go out in listing order because saved_chats pairs facts[i] with chats[i]; reordering
    // either list alone would put a folder or agent on the wrong conversation.
    std::vector<std::int64_t> ids;
    for (const ListedChat& chat : out.chats) ids.push_back(chat.id);
    out.facts = TRY(session::chat_facts(pool, ids));
    return out;
}

}  // namespace

asio::awaitable<SavedChatAnswer> saved_chats(sessions::SessionsManager& manager,
                                             std::optional<std::string> query) {
    json::ordered_json out = json::ordered_json::array();
    // No store gives an empty list here, whereas loading and deleting report that history is
    // unavailable.
    if (!manager.store) co_return out;
    const session::SessionStore& store = *manager.store;
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    auto list = [titles = store.titles, search_index = store.search_index,
                 trimmed = std::string(util::trim(query.value_or("")))](session::Pool& pool) {
        return list_chats(pool, *titles, search_index, trimmed);
    };
    auto listing = co_await session::on_pool(manager.runtime(), store.pool, std::move(list));
    if (!listing) co_return std::unexpected(listing.error().message());
    for (std::size_t i = 0; i < listing->chats.size(); ++i)
        out.push_back(chat_hit(listing->chats[i], listing->facts[i]));
    co_return out;
}

// Reads the conversation from the store alone: open tabs are neither consulted nor changed.
asio::awaitable<SavedChatAnswer> load_saved_chat(sessions::SessionsManager& manager, std::int64_t id) {
    if (!manager.store) co_return std::unexpected(std::string(kHistoryUnavailable));
    auto messages_or = co_await session::load_messages(manager.runtime(), manager.store->pool, id);
    if (!messages_or) co_return std::unexpected(messages_or.error().message());
    SavedChat chat;
    chat.messages = std::move(*messages_or);
    chat.saved_id = id;
    // The number of messages read is passed along, as SavedChat wants one time per message or
    // none.
    auto times = co_await message_times(manager.runtime(), *manager.store, id, chat.messages.size());
    chat.times = unsigned_times(times);
    co_return answer(chat);
}

// Tries an open tab that already shows the conversation, then an archived one, and otherwise ends
// in an error. Both successful answers leave messages empty and carry the tab in opened.
asio::awaitable<SavedChatAnswer> resume_saved_chat(sessions::SessionsManager& manager, SavedChatParts& parts,
                                                   std::optional<std::string> session, std::int64_t id) {
    for (const sessions::SessionPtr& tab : co_await sessions::list_sessions(manager)) {
        std::optional<std::int64_t> saved;
        {
            // The id is copied out in a scope of its own, so the state lock is released before the
            // tab is made active and described.
            auto state = co_await tab->state.read();
            saved = state->saved_id;
        }
        // An empty saved equals no id, so tabs without a stored conversation are passed over.
        if (saved != id) continue;
        co_await sessions::set_active_tab(manager, tab->id);
        SavedChat chat;
        chat.saved_id = id;
        chat.opened = co_await sessions::tab_info(manager, *tab);
        co_return answer(chat);
    }
    auto reopened = co_await parts.reopen_archived(id);
    // Two layers are told apart here: the outer optional says whether an archived tab was found,
    // the inner expected whether reopening it worked.
    if (reopened) {
        if (!*reopened) co_return std::unexpected(std::move(reopened->error()));
        SavedChat chat;
        chat.saved_id = id;
        chat.opened = std::move(**reopened);
        co_return answer(chat);
    }
    // The tab is resolved only to choose the error: a session that cannot be found reports that,
    // and any other gets the answer about its own history.
    auto tab = co_await sessions::session_or_active(manager, session);
    if (!tab) co_return std::unexpected(std::move(tab.error()));
    co_return std::unexpected(std::string(kKeepsOwnHistory));
}

asio::awaitable<SavedChatAnswer> delete_saved_chat(sessions::SessionsManager& manager, SavedChatParts& parts,
                                                   std::int64_t id) {
    if (!manager.store) co_return std::unexpected(std::string(kHistoryUnavailable));
    // Under each tab's conversation lock, so a message being stored finishes
    // first and no later one is stored under the id.
    for (const sessions::SessionPtr& tab : co_await every_tab(manager)) {
        auto conversation = co_await tab->conversation.lock();
        // Only the id is cleared; the messages stay in the tab's memory.
        if (conversation->id == id) conversation->id.reset();
    }
    const bool search_index = manager.store->search_index;
    auto remove = [id, search_index](session::Pool& pool) { return delete_rows(pool, id, search_index); };
    auto deleted = co_await session::on_pool(manager.runtime(), manager.store->pool, std::move(remove));
    // Leaving here on a failed delete keeps the review and its refs, which are taken only once the
    // rows are gone.
    if (!deleted) co_return std::unexpected(deleted.error().message());

    const std::string key = std::to_string(id);
    auto review = co_await parts.take_review(manager.runtime(), key);
    // A review without a root has no folder to run git in. The decimal key passes ref_safe_name
    // unchanged, so id 42 clears refs/trelvin/review/42/.
    if (review && review->root) co_await drop_review_refs(*review->root, key);
    // Becomes a JSON null: success with nothing to report.
    co_return nullptr;
}

asio::awaitable<SavedChatAnswer> session_history(sessions::SessionsManager& manager,
                                                 std::optional<std::string> session) {
    auto tab_or = co_await sessions::session_or_active(manager, session);
    if (!tab_or) co_return std::unexpected(std::move(tab_or.error()));
    SavedChat chat;
    {
        auto conversation = co_await (*tab_or)->conversation.lock();
        chat.saved_id = conversation->id;
        // The tab holds only the newest part: the rest is read back under
        // the lock, so no message is stored between the two reads.
        if (conversation->earlier > 0 && manager.store && conversation->id) {
            // The unsaved messages are the last ones held in memory. The bound keeps end() -
            // unsaved from reaching before the first of them.
            const std::size_t unsaved = std::min(conversation->unsaved, conversation->messages.size());
            auto read = [id = *conversation->id, skip = conversation->streamed_row](session::Pool& pool) {
                return stored_history(pool, id, skip);
            };
            auto stored = co_await session::on_pool(manager.runtime(), manager.store->pool, std::move(read));
            if (!stored) co_return std::unexpected(stored.error().message());
            chat.messages = std::move(stored->messages);
            // With 300 messages stored and 50 held, 2 of them unsaved, the answer is the 300
            // followed by those 2; the other 48 are already among the stored ones.
            chat.messages.insert(chat.messages.end(), conversation->messages.end() - unsaved,
                                 conversation->messages.end());
            // An unsaved message has no storing time, so with even one of them the list stays
            // empty rather than shorter than the messages.
            if (unsaved == 0) chat.times = unsigned_times(stored->times);
            co_return answer(chat);
        }
        // Reached when the tab holds the whole conversation, or when there is no store or id to
        // read the earlier part from.
        chat.messages = conversation->messages;
    }
    // Uses the copied id, as the conversation lock is released by now and the times are read
    // without it.
    if (manager.store && chat.saved_id) {
        auto times =
            co_await message_times(manager.runtime(), *manager.store, *chat.saved_id, chat.messages.size());
        chat.times = unsigned_times(times);
    }
    co_return answer(chat);
}

}  // namespace trelvin::app::tabs
