#pragma once
// The two commands that put a one-shot prompt in the person's hands: a
// quick side question about a tab's conversation, answered by a separate
// process of the tab's own agent program while the tab goes on, and a
// plain-language summary of a chat for someone who is not technical. Both
// run in a throw-away folder that is forgotten afterwards.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tabs/services.hpp"

namespace trelvin::app::app_control {

inline constexpr std::string_view kBtwInstruction =
    "The person is mid-conversation with a coding agent and asks you a quick side question about it. You are "
    "given that conversation's recent transcript. Answer from it alone, briefly and plainly; if it does not "
    "say, say so. You are not that agent and cannot act for it.";

// "{language}" stands in it once.
inline constexpr std::string_view kSummaryInstruction =
    R"TEXT(You explain what happened in a chat between a person and an AI coding agent, for someone who is not technical. They will read your summary in a few seconds, so make it easy to follow.

You get the chat transcript. PERSON lines are what the person wrote. AGENT lines are what the agent wrote. Lines starting with "-" are actions the agent took, one per line, marked [FAILED] when they failed; "[edited file +A −B]" means that file got A lines added and B removed. Lines starting with "!" are doubts the agent raised itself. A note like "[… earlier lines left out]" means part of the middle was cut to save space.

Write exactly these five sections, with these headings, in this order:

**The goal**
What the person asked for, in one or two lines.

**Where it stands**
Start with one verdict word: Done, In progress, or Stuck. Then one short line saying why.

**What happened**
The few key steps, in order, as short bullets (at most 6). Describe changes by what they mean for people using the thing ("the login page now remembers you"), not by code names, file names or functions. Name a file only if the person would need it.

**What's not done or not sure**
Be honest and hide nothing: steps skipped, checks or tests that failed, things never tested, guesses the agent made, doubts it raised. If there is nothing, write "Nothing found in the chat."

**What you need to do**
Decisions, approvals or answers the person still owes, as bullets. If nothing is waiting on them, write "Nothing right now."

Rules:
- Plain everyday words and short sentences. No jargon; if a technical word is unavoidable, explain it in a few words in brackets.
- Use only what the transcript says. Never invent or guess facts. When something is unknown, write "Not clear from the chat."
- Never say tests or checks passed unless the transcript shows them being run and passing. An agent saying "tests pass" without a test run shown is a claim, not a fact: say so.
- No code blocks, commands or diffs. One tiny inline snippet only if it is truly essential.
- Under 250 words in total.
- No greeting, no preamble, no closing remarks: start straight with "**The goal**".
- Write the whole summary in {language}, including the headings.
)TEXT";

inline constexpr std::size_t kBtwTranscriptChars = 30'000;
inline constexpr std::size_t kSummaryTranscriptChars = 60'000;
inline constexpr std::string_view kLeftOut = "\u2026 [earlier turns left out]";

inline constexpr std::string_view kAskSomething = "Ask something after /btw.";
inline constexpr std::string_view kAgentSaidNothing = "The agent had nothing to say.";
inline constexpr std::string_view kNothingToSummarize = "Nothing in this chat to summarize yet.";
inline constexpr std::string_view kTooLongToSummarize = "This chat is too long to summarize.";
inline constexpr std::string_view kModelSaidNothing = "The model had nothing to say.";

// The waits of the two commands; tests shorten them.
struct SideQuestionLimits {
    std::chrono::steady_clock::duration btw = std::chrono::seconds(100);
    std::chrono::steady_clock::duration summary = std::chrono::seconds(150);
    // When the throw-away folder is forgotten the second time.
    std::chrono::steady_clock::duration second_pass = std::chrono::seconds(10);
};

// The request text of a side question: the transcript's last characters,
// framed, and the question.
std::string btw_request(std::string_view transcript, std::string_view question);
// The summary instruction in `language` (blank: English).
std::string summary_instruction(std::string_view language);
std::string summary_request(std::string_view transcript);

// The answer, trimmed, or the sentence of what failed.
boost::asio::awaitable<std::expected<std::string, std::string>> btw(tabs::TabServices& services,
                                                                    std::optional<std::string> session,
                                                                    std::string transcript,
                                                                    std::string question,
                                                                    SideQuestionLimits limits = {});

boost::asio::awaitable<std::expected<std::string, std::string>> summarize_for_humans(
    tabs::TabServices& services, std::optional<std::string> agent, std::optional<std::string> model,
    std::string transcript, std::optional<std::string> language, SideQuestionLimits limits = {});

}  // namespace trelvin::app::app_control
