#pragma once
// How conversations and turns leave sessions.db: the stored JSON form of one
// message, the JSON of turn statistics, the words of a search turned into a
// full-text query, and the storing times of a conversation's messages.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "provider/message.hpp"
#include "session/records.hpp"
#include "session/store.hpp"

namespace trelvin::app::tabs {

// Appends {"role":…,"content":[…]} in its fixed key order; fails only when
// a text (a tool input's among them) is not UTF-8.
json::WriteResult<void> write_stored_message(const provider::Message& message, std::string& out);

// The array of turn statistics, eighteen keys each; absent values and
// amounts that are not finite as null.
json::ordered_json turn_stats_json(const std::vector<session::TurnStat>& stats);
json::WriteResult<void> write_turn_stat(const std::vector<session::TurnStat>& stats, std::string& out);

// The runs of letters or digits of any script; every other character
// separates.
std::vector<std::string> search_words(std::string_view text);

// One full-text term ("word"*) per word of search_words.
std::vector<std::string> query_words(std::string_view text);

// Whether every word (of search_words) begins a word of a title, without
// regard to case, as a full-text prefix term matches a message. The words
// are lower-cased once for all the titles; a title of ASCII words is matched
// in place without copying it.
class TitleMatcher {
public:
    explicit TitleMatcher(const std::vector<std::string>& words);
    bool matches(std::string_view title) const;
    // The rows of `titles` whose title matches, in order: the titles in
    // ASCII are searched together in their lower-cased text.
    std::vector<std::size_t> matching_rows(const session::Titles& titles) const;

private:
    std::vector<std::string> lowered_;
};

// The storing times (ms, whole seconds) of the conversation's messages in
// storage order; empty unless there are exactly `expected` of them, and
// empty when the query fails.
boost::asio::awaitable<std::vector<std::int64_t>> message_times(async::Runtime& runtime,
                                                                const session::SessionStore& store,
                                                                std::int64_t conversation,
                                                                std::size_t expected);

}  // namespace trelvin::app::tabs
