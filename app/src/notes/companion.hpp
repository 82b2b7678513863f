#pragma once
// The notes companion: a few short remarks on the note being written or
// read, from a model on a local Ollama server that the person runs, sent
// piece by piece as "notes-companion" events. Only the latest request sends
// its final event: each new one cancels the one before.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "async/runtime.hpp"
#include "cancel/cancel.hpp"
#include "events/event_sink.hpp"
#include "json/record.hpp"

namespace trelvin::http {
class Client;
}

namespace trelvin::app::notes {

inline constexpr std::string_view kCompanionEvent = "notes-companion";
inline constexpr std::string_view kCompanionTooLong = "The companion took too long.";
inline constexpr std::size_t kWritingNoteChars = 6000;
inline constexpr std::size_t kReadingNoteChars = 12000;
inline constexpr std::size_t kRelatedNotes = 3;
inline constexpr std::size_t kRelatedChars = 400;

inline constexpr std::string_view kCompanionSystemPrompt =
    "Reasoning: low\n\nYou are a quiet companion reading over a writer's shoulder while they write a note. "
    "Reply in the language the paragraph being written now is in \u2014 that language only, even when the "
    "rest of the note or the related notes are in another. At most three short bullet points, under 60 "
    "words in total. Offer what they might be missing: a question their paragraph raises, a connection to "
    "one of the related notes if it genuinely applies, a fact or counterpoint worth checking. Never "
    "rewrite or restate their text. Never praise. Never explain what you are. No preamble, no closing "
    "line. If there is nothing worth saying, reply with a single dash.";

struct CompanionAsk {
    std::uint64_t id = 0;
    std::string model;
    std::string vault;
    std::string path;
    std::string text;
    std::string paragraph;
    bool reading = false;
    // "ollama", the only source there is.
    std::string base_url;
};

json::ReadResult<void> read_value(const json::Node& node, CompanionAsk& out);

// The request's time limits; tests shorten them.
struct CompanionLimits {
    std::chrono::milliseconds warm_up{180000};
    std::chrono::milliseconds call{180000};
};

// "\n### {path}\n{first 400 characters}\n" for each of the first three
// similar notes that still has a row; empty when the index cannot be opened
// or the note has no vector. Blocks: run it on the blocking pool.
std::string related_notes_text(std::string_view vault, std::string_view path);

// The user message for the ask and the related-notes text.
std::string companion_message(const CompanionAsk& ask, std::string related);

// The companion's connections to the server, kept from one request to the
// next: a person writing asks again at every paragraph, and a new
// connection costs about what the request itself does. Made afresh when the
// trusted certificates change. Lives as long as the runtime it sends on.
class CompanionConnections {
public:
    std::shared_ptr<http::Client> client();

private:
    std::mutex mutex_;
    std::shared_ptr<http::Client> client_;  // under mutex_
};

// Runs one request to its end (answered, failed, timed out or superseded);
// failures go to the final event, never to the caller. Once `shutdown` is
// cancelled the model call stops and nothing more is sent. Without kept
// connections the request opens its own.
boost::asio::awaitable<void> ask_companion(async::Runtime& runtime, CompanionAsk ask,
                                           std::shared_ptr<events::EventSink> events,
                                           CompanionLimits limits = {},
                                           std::shared_ptr<CancelToken> shutdown = nullptr,
                                           std::shared_ptr<CompanionConnections> connections = nullptr);

}  // namespace trelvin::app::notes
