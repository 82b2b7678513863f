#include "tabs/saved_chats.hpp"

#include <string>
#include <vector>

#include "error/try.hpp"
#include "git/runner.hpp"
#include "session/queries_async.hpp"
#include "session/search_hits.hpp"
#include "sessions/command_helpers.hpp"
#include "sqlite/sqlite.hpp"
#include "tabs/saved_chat.hpp"
#include "tabs/stored_messages.hpp"
#include "util/text.hpp"

namespace trelvin::app::tabs {

namespace asio = boost::asio;

namespace {

std::vector<std::uint64_t> unsigned_times(const std::vector<std::int64_t>& times) {
    return std::vector<std::uint64_t>(times.begin(), times.end());
}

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

}  // namespace

asio::awaitable<SavedChatAnswer> saved_chats(sessions::SessionsManager& manager,
                                             std::optional<std::string> query) {
    json::ordered_json out = json::ordered_json::array();
    if (!manager.store) co_return out;
    const session::SessionStore& store = *manager.store;
    const std::string trimmed(util::trim(query.value_or("")));
    const std::vector<std::string> words = query_words(trimmed);

    if (store.search_index && !words.empty()) {
        std::string match;
        for (const std::string& word : words) match += (match.empty() ? "" : " ") + word;
        // Named: g++ 12 destroys a temporary inside a co_await expression twice.
        auto search = [match = std::move(match)](session::Pool& pool) {
            return session::search_transcripts(pool, match);
        };
        auto hits_or = co_await session::on_pool(manager.runtime(), store.pool, std::move(search));
        if (!hits_or) co_return std::unexpected(hits_or.error().message());
        for (const session::SearchHit& hit : *hits_or)
            out.push_back({{"id", hit.id}, {"title", hit.title}, {"snippet", hit.snippet}});
        co_return out;
    }
    std::optional<std::string> text;
    if (!trimmed.empty()) text = trimmed;
    auto matches_or = co_await session::search_sessions(manager.runtime(), store.pool, std::move(text));
    if (!matches_or) co_return std::unexpected(matches_or.error().message());
    for (const session::SessionMatch& m : *matches_or) out.push_back({{"id", m.id}, {"title", m.title}});
    co_return out;
}

asio::awaitable<SavedChatAnswer> load_saved_chat(sessions::SessionsManager& manager, std::int64_t id) {
    if (!manager.store) co_return std::unexpected(std::string(kHistoryUnavailable));
    auto messages_or = co_await session::load_messages(manager.runtime(), manager.store->pool, id);
    if (!messages_or) co_return std::unexpected(messages_or.error().message());
    SavedChat chat;
    chat.messages = std::move(*messages_or);
    chat.saved_id = id;
    auto times = co_await message_times(manager.runtime(), *manager.store, id, chat.messages.size());
    chat.times = unsigned_times(times);
    co_return answer(chat);
}

asio::awaitable<SavedChatAnswer> resume_saved_chat(sessions::SessionsManager& manager, SavedChatParts& parts,
                                                   std::optional<std::string> session, std::int64_t id) {
    for (const sessions::SessionPtr& tab : co_await sessions::list_sessions(manager)) {
        std::optional<std::int64_t> saved;
        {
            auto state = co_await tab->state.read();
            saved = state->saved_id;
        }
        if (saved != id) continue;
        co_await sessions::set_active_tab(manager, tab->id);
        SavedChat chat;
        chat.saved_id = id;
        chat.opened = co_await sessions::tab_info(manager, *tab);
        co_return answer(chat);
    }
    auto reopened = co_await parts.reopen_archived(id);
    if (reopened) {
        if (!*reopened) co_return std::unexpected(std::move(reopened->error()));
        SavedChat chat;
        chat.saved_id = id;
        chat.opened = std::move(**reopened);
        co_return answer(chat);
    }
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
        if (conversation->id == id) conversation->id.reset();
    }
    const bool search_index = manager.store->search_index;
    auto remove = [id, search_index](session::Pool& pool) { return delete_rows(pool, id, search_index); };
    auto deleted = co_await session::on_pool(manager.runtime(), manager.store->pool, std::move(remove));
    if (!deleted) co_return std::unexpected(deleted.error().message());

    const std::string key = std::to_string(id);
    auto review = co_await parts.take_review(key);
    if (review && review->root) {
        std::vector<std::string> list_args = {"for-each-ref", "--format=%(refname)",
                                              std::string(kReviewRefs) + key + "/"};
        auto listed = co_await git::run_git(*review->root, std::move(list_args));
        for (const std::string& ref : git::split_lines(listed.value_or(""))) {
            std::vector<std::string> args = {"update-ref", "-d", ref};
            co_await git::run_git(*review->root, std::move(args));
        }
    }
    co_return nullptr;
}

asio::awaitable<SavedChatAnswer> session_history(sessions::SessionsManager& manager,
                                                 std::optional<std::string> session) {
    auto tab_or = co_await sessions::session_or_active(manager, session);
    if (!tab_or) co_return std::unexpected(std::move(tab_or.error()));
    SavedChat chat;
    {
        auto conversation = co_await (*tab_or)->conversation.lock();
        chat.messages = conversation->messages;
        chat.saved_id = conversation->id;
    }
    if (manager.store && chat.saved_id) {
        auto times =
            co_await message_times(manager.runtime(), *manager.store, *chat.saved_id, chat.messages.size());
        chat.times = unsigned_times(times);
    }
    co_return answer(chat);
}

}  // namespace trelvin::app::tabs
