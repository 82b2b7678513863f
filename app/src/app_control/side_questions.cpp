/*
 * Runs two one-shot prompts, a side question and a chat summary, through the same throw-away run.
 * Each command refuses bad input first, then builds a request from an instruction, a framed
 * transcript and a time limit, and trims what comes back. The side question takes agent and model
 * from the tab, while the summary takes them from its caller. Failures travel as sentences in the
 * error half of the result.
 */
#include "app_control/side_questions.hpp"

#include <memory>
#include <utility>

#include "approvals/level.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/session.hpp"
#include "sessions/tab_state.hpp"
#include "tabs/throwaway.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"

namespace trelvin::app::app_control {

namespace {

namespace asio = boost::asio;
using Answer = std::expected<std::string, std::string>;

constexpr std::string_view kDefaultTabAgent = "claude";
// Must match the slot written in kSummaryInstruction; otherwise the text keeps its slot and the
// language is ignored.
constexpr std::string_view kLanguageSlot = "{language}";
constexpr std::string_view kAcpPrefix = "acp:";

struct TabAgent {
    std::string key;
    std::optional<std::string> model;
};

// The tab's agent and model, each lock held only while its part is copied;
// an agent still starting (its slot taken) counts as having reported nothing.
asio::awaitable<TabAgent> read_tab_agent(sessions::Session& tab) {
    // Stays none when the lock is taken or no agent is live; the model lookup then has only the
    // tab's state to go on.
    std::optional<json::ordered_json> options;
    if (auto hosted = tab.hosted.try_read()) {
        if (const auto& live = **hosted) options = live->config_options;
    }
    auto state = co_await tab.state.read();
    TabAgent out;
    out.key = state->acp_agent.value_or(std::string(kDefaultTabAgent));
    out.model = approvals::session_config_value(options, *state, "model");
    co_return out;
}

// Value and error are both strings, so the error has to be marked with std::unexpect or it would
// pass as an answer. An earlier error goes through unchanged, and a blank answer becomes the
// `nothing` sentence.
Answer trimmed_answer(Answer ran, std::string_view nothing) {
    if (!ran) return ran;
    const std::string_view text = util::trim(*ran);
    if (text.empty()) return Answer(std::unexpect, std::string(nothing));
    return Answer(std::string(text));
}

}  // namespace

std::string btw_request(std::string_view transcript, std::string_view question) {
    std::string text = "--- the conversation so far ---\n";
    // Counts characters, not bytes. A transcript of exactly 30,000 goes in whole; one of 30,001
    // loses its first character and gets the left-out line, which comes on top of the limit.
    if (util::char_count(transcript) > kBtwTranscriptChars) {
        text += kLeftOut;
        text += '\n';
        text += util::last_chars(transcript, kBtwTranscriptChars);
    } else {
        text += transcript;
    }
    text += "\n--- end ---\n\nSide question: ";
    text += util::trim(question);
    return text;
}

std::string summary_instruction(std::string_view language) {
    std::string_view chosen = util::trim(language);
    if (chosen.empty()) chosen = "English";
    std::string text(kSummaryInstruction);
    // Replaced in a single pass, so a language text that itself contains the slot is not expanded
    // again.
    if (const auto at = text.find(kLanguageSlot); at != std::string::npos)
        text.replace(at, kLanguageSlot.size(), chosen);
    return text;
}

std::string summary_request(std::string_view transcript) {
    std::string text = "--- the chat ---\n";
    text += transcript;
    text += "\n--- end ---";
    return text;
}

asio::awaitable<Answer> btw(tabs::TabServices& services, std::optional<std::string> session,
                            std::string transcript, std::string question, SideQuestionLimits limits) {
    // Checked before the session lookup, so a blank question starts nothing.
    if (util::trim(question).empty()) co_return Answer(std::unexpect, std::string(kAskSomething));
    // Without a session id this falls to the active tab.
    auto found = co_await sessions::session_or_active(services.manager(), session);
    if (!found) co_return Answer(std::unexpect, std::move(found.error()));
    const TabAgent agent = co_await read_tab_agent(**found);

    tabs::OneshotRequest request;
    request.agent = agent.key;
    request.model = agent.model;
    request.instruction = std::string(kBtwInstruction);
    request.request = btw_request(transcript, question);
    request.time_limit = limits.btw;
    auto ran = co_await tabs::run_throwaway_oneshot(services, std::move(request), limits.second_pass);
    co_return trimmed_answer(std::move(ran), kAgentSaidNothing);
}

asio::awaitable<Answer> summarize_for_humans(tabs::TabServices& services, std::optional<std::string> agent,
                                             std::optional<std::string> model, std::string transcript,
                                             std::optional<std::string> language, SideQuestionLimits limits) {
    // Both refusals come before a run is started. Unlike btw, a long transcript is refused, not
    // cut: 60,000 characters still pass, 60,001 do not.
    if (util::trim(transcript).empty()) co_return Answer(std::unexpect, std::string(kNothingToSummarize));
    if (util::char_count(transcript) > kSummaryTranscriptChars)
        co_return Answer(std::unexpect, std::string(kTooLongToSummarize));

    tabs::OneshotRequest request;
    if (agent) {
        // "acp:foo" becomes "foo", and a key without the prefix stays as it is. With no agent
        // given, the request keeps its default.
        std::string_view key = *agent;
        if (key.starts_with(kAcpPrefix)) key.remove_prefix(kAcpPrefix.size());
        request.agent = std::string(key);
    }
    request.model = std::move(model);
    // No language becomes blank text, which summary_instruction turns into English.
    request.instruction = summary_instruction(language.value_or(""));
    request.request = summary_request(transcript);
    request.time_limit = limits.summary;
    auto ran = co_await tabs::run_throwaway_oneshot(services, std::move(request), limits.second_pass);
    co_return trimmed_answer(std::move(ran), kModelSaidNothing);
}

}  // namespace trelvin::app::app_control
