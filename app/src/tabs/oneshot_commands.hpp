#pragma once
// Two questions put to a throw-away agent with no tools: a brief of a stored
// conversation for another assistant, kept for the process while the
// conversation has not grown, and the rewrite of one fragment of a file,
// answered as text for the window to put in place. Neither reads or writes
// a file, and both run in a throw-away folder forgotten afterwards.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tabs/services.hpp"

namespace trelvin::app::tabs {

inline constexpr std::string_view kBriefInstruction =
    "You condense a past conversation into a brief for another assistant that is about to continue related "
    "work. Write only the brief, in plain markdown, at most 300 words: what was being done and why, what was "
    "decided, what was learned (facts, causes, numbers), the exact file paths, commands, names and ids that "
    "mattered, and anything left open. No preamble, no advice, nothing the conversation did not say.";

inline constexpr std::string_view kInlineEditInstruction =
    "You rewrite one fragment of a file, in place.\n\nYou are given the text before the fragment, the "
    "fragment "
    "itself, and the text after it. Apply the instruction to the fragment only.\n\nReturn ONLY the "
    "replacement "
    "text for the fragment. No explanation, no commentary, no code fence \u2014 your entire reply is pasted "
    "into the file exactly as it arrives. Keep the surrounding indentation and style. Do not touch anything "
    "outside the fragment. If the instruction cannot be applied, return the fragment unchanged.";

inline constexpr std::string_view kNothingToPut = "The agent answered with nothing to put in the file.";

// A transcript longer than this many characters keeps its head and tail.
inline constexpr std::size_t kBriefTranscriptChars = 60'000;
inline constexpr std::size_t kBriefHeadChars = 15'000;
inline constexpr std::size_t kBriefTailChars = 45'000;
inline constexpr std::string_view kMiddleLeftOut = "\n\u2026 [middle left out]\n";
// Context over this many bytes keeps this many characters next to the fragment.
inline constexpr std::size_t kEditContext = 6'000;

// The waits of the two commands; tests shorten them.
struct OneshotCommandLimits {
    std::chrono::steady_clock::duration brief = std::chrono::seconds(90);
    std::chrono::steady_clock::duration edit = std::chrono::seconds(180);
    // When the throw-away folder is forgotten the second time.
    std::chrono::steady_clock::duration second_pass = std::chrono::seconds(10);
};

struct InlineEdit {
    std::string instruction;
    std::string path;
    std::string before;
    std::string fragment;
    std::string after;
};

// The transcript whole up to its limit, else its head, the marker and its tail.
std::string brief_transcript(std::string transcript);

// The text the agent is sent for an edit, the context cut.
std::string inline_edit_text(const InlineEdit& edit);

// The answer without the line feeds at its ends and, when it is one fenced
// block, without the fence.
std::string edit_lines(std::string_view answer);

// The brief, or none when the agent gave none; fails only when the stored
// conversation cannot be read.
boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> summarize_chat(
    TabServices& services, std::int64_t id, std::optional<std::string> agent,
    OneshotCommandLimits limits = {});

// The replacement text, or the sentence of what failed.
boost::asio::awaitable<std::expected<std::string, std::string>> inline_edit(TabServices& services,
                                                                            std::optional<std::string> agent,
                                                                            InlineEdit edit,
                                                                            OneshotCommandLimits limits = {});

}  // namespace trelvin::app::tabs
