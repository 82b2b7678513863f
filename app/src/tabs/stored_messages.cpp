#include "tabs/stored_messages.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "error/try.hpp"
#include "session/queries_async.hpp"
#include "tabs/letters.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::tabs {

namespace {

json::WriteResult<void> append(const json::ordered_json& value, std::string& out) {
    auto text = json::write_compact(value);
    if (!text) return std::unexpected(text.error());
    out += *text;
    return {};
}

}  // namespace

json::WriteResult<void> write_stored_message(const provider::Message& message, std::string& out) {
    return append(provider::message_to_json(message), out);
}

json::ordered_json turn_stats_json(const std::vector<session::TurnStat>& stats) {
    json::ordered_json list = json::ordered_json::array();
    // Amounts that are not finite are written as null by the writer.
    for (const auto& s : stats) list.push_back(session::to_json(s));
    return list;
}

json::WriteResult<void> write_turn_stat(const std::vector<session::TurnStat>& stats, std::string& out) {
    return append(turn_stats_json(stats), out);
}

std::vector<std::string> search_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        words.push_back(std::move(word));
        word.clear();
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto decoded = util::decode_utf8(text, pos);
        if (!decoded) {
            // A broken byte separates like any other non-word character.
            flush();
            ++pos;
            continue;
        }
        if (is_letter_or_digit(decoded->value)) {
            word.append(text.substr(pos, decoded->length));
        } else {
            flush();
        }
        pos += decoded->length;
    }
    flush();
    return words;
}

std::vector<std::string> query_words(std::string_view text) {
    std::vector<std::string> terms;
    for (const std::string& word : search_words(text)) terms.push_back("\"" + word + "\"*");
    return terms;
}

bool title_matches(std::string_view title, const std::vector<std::string>& words) {
    if (words.empty()) return false;
    std::vector<std::string> tokens;
    for (const std::string& token : search_words(title)) tokens.push_back(util::to_lower(token));
    for (const std::string& word : words) {
        const std::string wanted = util::to_lower(word);
        const bool found =
            std::ranges::any_of(tokens, [&](const std::string& t) { return t.starts_with(wanted); });
        if (!found) return false;
    }
    return true;
}

boost::asio::awaitable<std::vector<std::int64_t>> message_times(async::Runtime& runtime,
                                                                const session::SessionStore& store,
                                                                std::int64_t conversation,
                                                                std::size_t expected) {
    auto read = [conversation](session::Pool& pool) -> Result<std::vector<std::int64_t>> {
        return pool.with([&](sqlite::Connection& c) -> Result<std::vector<std::int64_t>> {
            auto stmt =
                TRY(c.prepare("SELECT CAST(strftime('%s', created_at) AS INTEGER) AS at FROM messages "
                              "WHERE session_id = ? ORDER BY id"));
            TRY_VOID(stmt.bind(1, conversation));
            std::vector<std::int64_t> times;
            while (TRY(stmt.step())) {
                // A time that cannot be read spoils the list as a failed query does.
                if (stmt.is_null(0)) return std::unexpected(CoreError::config("unreadable message time"));
                times.push_back(stmt.column_int64(0) * 1000);
            }
            return times;
        });
    };
    auto times = co_await session::on_pool(runtime, store.pool, read);
    if (!times || times->size() != expected) co_return std::vector<std::int64_t>{};
    co_return std::move(*times);
}

}  // namespace trelvin::app::tabs
