/*
 * Turns two requests, a brief of a stored conversation and the rewrite of a file fragment, into
 * prompts for run_throwaway_oneshot, and tidies what comes back. A brief goes from message count
 * to cache lookup, then loading, cutting, asking and storing under the count that was loaded. An
 * edit has no cache: its context is cut, the agent asked, and a fence around the answer removed.
 * The brief cache is the only state shared between calls, and its mutex is never held across a
 * co_await.
 */
#include "tabs/oneshot_commands.hpp"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "error/try.hpp"
#include "session/queries_async.hpp"
#include "session/transcript.hpp"
#include "tabs/saved_chats.hpp"
#include "tabs/throwaway.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"

namespace trelvin::app::tabs {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kFence = "```";

// Keyed by (conversation id, message count); never shrinks, a brief being
// some 2 KB.
using BriefKey = std::pair<std::int64_t, std::size_t>;
struct SummaryCache {
    std::mutex mutex;  // "summaries lock"
    std::map<BriefKey, std::string> briefs;
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe;
// the mutex then guards the map itself.
SummaryCache& summary_cache() {
    static SummaryCache cache;
    return cache;
}

// Gives a copy, since the lock ends with the return and another caller may then assign to the same
// entry.
std::optional<std::string> kept_brief(const BriefKey& key) {
    SummaryCache& cache = summary_cache();
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.briefs.find(key); it != cache.briefs.end()) return it->second;
    return std::nullopt;
}

Result<std::size_t> count_messages(session::Pool& pool, std::int64_t id) {
    return pool.with([id](sqlite::Connection& c) -> Result<std::size_t> {
        auto count = TRY(c.prepare("SELECT COUNT(*) FROM messages WHERE session_id = ?"));
        TRY_VOID(count.bind(1, id));
        // COUNT(*) without GROUP BY yields one row even for an unknown id, so column 0 can be read
        // once the step succeeds.
        TRY(count.step());
        return static_cast<std::size_t>(count.column_int64(0));
    });
}

// The result is never empty: empty text gives one empty line, so front() and back() are valid. The
// views point into the caller's text and must not outlive it.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        const auto at = text.find('\n');
        std::string_view line = text.substr(0, at);
        if (at != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return lines;
}

}  // namespace

// Head and tail add up to the limit, so they cannot overlap: 60,000 characters pass whole, while
// 60,001 become the first 15,000, the marker and the last 45,000, one character left out.
std::string brief_transcript(std::string transcript) {
    if (util::char_count(transcript) <= kBriefTranscriptChars) return transcript;
    std::string cut = util::take_chars(transcript, kBriefHeadChars);
    cut += kMiddleLeftOut;
    cut += util::last_chars(transcript, kBriefTailChars);
    return cut;
}

std::string inline_edit_text(const InlineEdit& edit) {
    // Tested in bytes, cut in characters.
    const std::string before =
        edit.before.size() > kEditContext ? util::last_chars(edit.before, kEditContext) : edit.before;
    // The text after keeps its start and the text before its end, the parts touching the fragment.
    // With 4,000 two-byte characters the 8,000 bytes exceed the limit, yet all 4,000 characters
    // stay.
    const std::string after =
        edit.after.size() > kEditContext ? util::take_chars(edit.after, kEditContext) : edit.after;
    std::string text = "File: " + edit.path;
    text += "\n\nInstruction: " + edit.instruction;
    text += "\n\n--- before ---\n" + before;
    text += "\n--- fragment ---\n" + edit.fragment;
    text += "\n--- after ---\n" + after;
    return text;
}

std::string edit_lines(std::string_view answer) {
    while (answer.starts_with('\n')) answer.remove_prefix(1);
    while (answer.ends_with('\n')) answer.remove_suffix(1);
    const auto lines = split_lines(answer);
    // The opening fence may carry a language name, the closing one must stand alone. Two lines are
    // required so that a lone fence is not taken for both ends.
    if (lines.size() >= 2 && util::trim_start(lines.front()).starts_with(kFence) &&
        util::trim(lines.back()) == kFence) {
        std::string inside;
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
            if (i > 1) inside += '\n';
            inside += lines[i];
        }
        return inside;
    }
    return std::string(answer);
}

asio::awaitable<std::expected<std::optional<std::string>, std::string>> summarize_chat(
    TabServices& services, std::int64_t id, std::optional<std::string> agent, OneshotCommandLimits limits) {
    using Answer = std::expected<std::optional<std::string>, std::string>;
    sessions::SessionsManager& manager = services.manager();
    if (!manager.store) co_return Answer(std::unexpect, std::string(kHistoryUnavailable));
    // Counted first, so a kept brief is answered without loading the
    // conversation.
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    auto count = [id](session::Pool& pool) { return count_messages(pool, id); };
    auto counted = co_await session::on_pool(manager.runtime(), manager.store->pool, std::move(count));
    if (!counted) co_return Answer(std::unexpect, counted.error().message());
    if (auto kept = kept_brief({id, *counted})) co_return Answer(std::move(*kept));
    auto messages = co_await session::load_messages(manager.runtime(), manager.store->pool, id);
    if (!messages) co_return Answer(std::unexpect, messages.error().message());
    // A message stored meanwhile: the brief belongs to what was loaded.
    const BriefKey key{id, messages->size()};
    // If 12 were counted but 13 loaded, another call may already have stored a brief for 13. With
    // equal counts the lookup above has already missed.
    if (key.second != *counted)
        if (auto kept = kept_brief(key)) co_return Answer(std::move(*kept));
    OneshotRequest request;
    request.agent = std::move(agent);
    request.instruction = std::string(kBriefInstruction);
    request.request = brief_transcript(session::transcript_text(*messages));
    request.time_limit = limits.brief;
    // The key and the transcript are already taken, so the messages need not stay in memory during
    // the agent's run.
    messages->clear();
    auto ran = co_await run_throwaway_oneshot(services, std::move(request), limits.second_pass);
    // A failed or blank run counts as no brief rather than an error, and is not cached, so the
    // next call asks again.
    if (!ran) co_return Answer(std::nullopt);
    std::string brief(util::trim(*ran));
    if (brief.empty()) co_return Answer(std::nullopt);
    {
        SummaryCache& cache = summary_cache();
        std::lock_guard lock(cache.mutex);
        cache.briefs[key] = brief;
    }
    co_return Answer(std::move(brief));
}

asio::awaitable<std::expected<std::string, std::string>> inline_edit(TabServices& services,
                                                                     std::optional<std::string> agent,
                                                                     InlineEdit edit,
                                                                     OneshotCommandLimits limits) {
    using Answer = std::expected<std::string, std::string>;
    OneshotRequest request;
    request.agent = std::move(agent);
    request.instruction = std::string(kInlineEditInstruction);
    request.request = inline_edit_text(edit);
    request.time_limit = limits.edit;
    auto ran = co_await run_throwaway_oneshot(services, std::move(request), limits.second_pass);
    if (!ran) co_return Answer(std::unexpect, std::move(ran.error()));
    // Trimmed for the test only: edit_lines gets the raw answer, so the indentation of its first
    // line survives.
    if (util::trim(*ran).empty()) co_return Answer(std::unexpect, std::string(kNothingToPut));
    co_return Answer(edit_lines(*ran));
}

}  // namespace trelvin::app::tabs
