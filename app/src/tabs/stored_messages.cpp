#include "tabs/stored_messages.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "error/try.hpp"
#include "session/queries_async.hpp"
#include "tabs/letters.hpp"
#include "util/ascii.hpp"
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

namespace {

// Calls fn(word, ascii) for each run of letters or digits of `text`, in
// order, without copying; `ascii` when the word has no byte above 0x7f.
template <typename F>
void for_each_word(std::string_view text, F&& fn) {
    std::size_t start = 0, pos = 0;
    bool ascii = true;
    auto flush = [&] {
        if (pos > start) fn(text.substr(start, pos - start), ascii);
        ascii = true;
    };
    while (pos < text.size()) {
        auto decoded = util::decode_utf8(text, pos);
        // A broken byte separates like any other non-word character.
        const std::size_t length = decoded ? decoded->length : 1;
        if (decoded && is_letter_or_digit(decoded->value)) {
            ascii = ascii && length == 1;
            pos += length;
            continue;
        }
        flush();
        pos += length;
        start = pos;
    }
    flush();
}

// Whether the ASCII `word` lower-cased begins with `lowered`.
bool ascii_begins_with(std::string_view word, std::string_view lowered) {
    if (lowered.size() > word.size()) return false;
    for (std::size_t i = 0; i < lowered.size(); ++i)
        if (util::ascii_lower(word[i]) != lowered[i]) return false;
    return true;
}

// The first place at or after `from` where `wanted` begins a word of the
// ASCII `text`, or npos.
std::size_t find_word_start(std::string_view text, std::string_view wanted, std::size_t from) {
    for (std::size_t pos = text.find(wanted, from); pos != std::string_view::npos;
         pos = text.find(wanted, pos + 1))
        // The same word characters as for_each_word's, so both matchers agree.
        if (pos == 0 || !is_letter_or_digit(static_cast<unsigned char>(text[pos - 1]))) return pos;
    return std::string_view::npos;
}

}  // namespace

std::vector<std::string> search_words(std::string_view text) {
    std::vector<std::string> words;
    for_each_word(text, [&](std::string_view word, bool) { words.emplace_back(word); });
    return words;
}

std::vector<std::string> query_words(std::string_view text) {
    std::vector<std::string> terms;
    for (const std::string& word : search_words(text)) terms.push_back("\"" + word + "\"*");
    return terms;
}

TitleMatcher::TitleMatcher(const std::vector<std::string>& words) {
    for (const std::string& word : words) lowered_.push_back(util::to_lower(word));
}

bool TitleMatcher::matches(std::string_view title) const {
    if (lowered_.empty()) return false;
    for (const std::string& wanted : lowered_) {
        bool found = false;
        for_each_word(title, [&](std::string_view word, bool ascii) {
            if (found) return;
            found = ascii ? ascii_begins_with(word, wanted) : util::to_lower(word).starts_with(wanted);
        });
        if (!found) return false;
    }
    return true;
}

std::vector<std::size_t> TitleMatcher::matching_rows(const session::Titles& titles) const {
    std::vector<std::size_t> ascii;
    // A word with a letter beyond ASCII begins no word of an ASCII title.
    if (!lowered_.empty() && std::ranges::all_of(lowered_, [](const std::string& w) { return util::is_ascii(w); })) {
        // The longest word is looked for across every title at once; the
        // others only within the titles where it begins a word.
        const std::string& finder = *std::ranges::max_element(lowered_, {}, &std::string::size);
        const std::string_view text = titles.ascii_lowered;
        const std::vector<std::size_t>& starts = titles.ascii_starts;
        std::size_t pos = find_word_start(text, finder, 0);
        while (pos != std::string_view::npos) {
            const auto next = std::upper_bound(starts.begin(), starts.end(), pos);
            const auto index = static_cast<std::size_t>(next - starts.begin()) - 1;
            // Each title ends in its line feed, which no word holds.
            const std::size_t end = next == starts.end() ? text.size() : *next;
            const std::string_view title = text.substr(starts[index], end - starts[index]);
            const bool all = std::ranges::all_of(
                lowered_, [&](const std::string& w) { return find_word_start(title, w, 0) != std::string_view::npos; });
            if (all) ascii.push_back(titles.ascii_rows[index]);
            pos = find_word_start(text, finder, end);
        }
    }
    std::vector<std::size_t> others;
    for (const std::size_t row : titles.other_rows)
        if (matches(titles.rows[row].title)) others.push_back(row);
    std::vector<std::size_t> rows;
    rows.reserve(ascii.size() + others.size());
    std::ranges::merge(ascii, others, std::back_inserter(rows));
    return rows;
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
