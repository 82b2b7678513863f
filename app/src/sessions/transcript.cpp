/*
 * Builds a tab's transcript out of notes, tool calls and stored messages. New lines go in through
 * push, which takes the mutex and drops the oldest lines past the limit; note and note_tool_call
 * prepare their entry before that lock is taken. A tool call arrives in two steps: note_tool_call
 * adds its line, and update later finds that line by call id and fills in the outcome. load
 * empties the list and replays stored messages through note, so they get the same trimming and
 * limits.
 */
#include "sessions/transcript.hpp"

#include <array>
#include <variant>

#include "util/text.hpp"

namespace trelvin::app::sessions {

namespace {

// Lines that begin with `mark` but not with three of it, as a unified diff
// counts its added and removed lines.
std::uint32_t count_diff_lines(std::string_view diff, char mark) {
    // For '+' this is "+++", so a file header such as "+++ b/x" is skipped while "+x" counts.
    const std::string header(3, mark);
    std::uint32_t n = 0;
    std::size_t start = 0;
    // With "+a\n-b" (5 bytes) the lines start at 0 and 3, then start becomes 6 and the loop ends.
    // A final newline gives one more, empty line, which the empty check below skips before front()
    // is read.
    while (start <= diff.size()) {
        std::size_t end = diff.find('\n', start);
        if (end == std::string_view::npos) end = diff.size();
        std::string_view line = diff.substr(start, end - start);
        if (!line.empty() && line.front() == mark && !line.starts_with(header)) ++n;
        start = end + 1;
    }
    return n;
}

}  // namespace

std::string_view role_word(TranscriptRole role) {
    static constexpr std::array<std::string_view, 4> kWords = {"you", "agent", "tool", "error"};
    // The enumerator's value is the index, so kWords must keep the order of TranscriptRole.
    return kWords[static_cast<std::size_t>(role)];
}

std::string cut_transcript_text(std::string_view text) {
    std::string_view trimmed = util::trim(text);
    // Trimming comes first so that leading blanks don't use up the byte limit. A character that
    // straddles byte 4000 is dropped whole.
    return std::string(trimmed.substr(0, util::floor_char_boundary(trimmed, kTranscriptTextBytes)));
}

void Transcript::push(TranscriptEntry entry) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(entry));
    while (lines_.size() > kTranscriptLines) lines_.pop_front();
}

void Transcript::note(TranscriptRole role, std::string_view text) {
    std::string cut = cut_transcript_text(text);
    if (cut.empty()) return;
    push({role, std::move(cut), std::nullopt});
}

void Transcript::note_tool_call(std::string_view call_id, std::string_view title,
                                const json::ordered_json* input) {
    TranscriptCall call;
    call.id = std::string(call_id);
    call.title = util::take_chars(title, kToolTitleChars);
    // With no input, or one that is not an object, call.input stays an empty object.
    if (input && input->is_object()) {
        for (const char* key : {"command", "kind", "text"}) {
            auto it = input->find(key);
            if (it != input->end() && it->is_string())
                call.input[key] = util::take_chars(it->get_ref<const std::string&>(), kToolDetailChars);
        }
    }
    // Copied before the call is moved into the entry, since both keep the title.
    std::string text = call.title;
    push({TranscriptRole::Tool, std::move(text), std::move(call)});
}

void Transcript::update(std::string_view call_id, std::string_view status, std::string_view output,
                        const json::ordered_json* details) {
    std::lock_guard lock(mutex_);
    // Searched from the newest line back, so a repeated id changes only its latest line. If the
    // line has already been dropped by push, nothing happens.
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
        if (!it->tool || it->tool->id != call_id) continue;
        TranscriptCall& call = *it->tool;
        call.status = std::string(status);
        call.output = util::take_chars(util::trim(output), kToolDetailChars);
        if (details && details->is_object()) {
            auto path = details->find("path");
            // Path and counts change together: without a text path the earlier values stay, and a
            // path without a text diff sets both counts to 0.
            if (path != details->end() && path->is_string()) {
                call.path = path->get<std::string>();
                auto diff = details->find("diff");
                std::string_view text;
                if (diff != details->end() && diff->is_string()) text = diff->get_ref<const std::string&>();
                call.added = count_diff_lines(text, '+');
                call.removed = count_diff_lines(text, '-');
            }
        }
        return;
    }
}

void Transcript::load(std::span<const provider::Message> messages) {
    {
        // The lock ends with this block because note locks the same non-recursive mutex again
        // through push. A reader may therefore see an empty or half-filled transcript during a
        // load.
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    for (const provider::Message& message : messages) {
        const bool person = message.role == provider::Role::User;
        for (const provider::ContentBlock& block : message.content) {
            if (const auto* text = std::get_if<provider::Text>(&block)) {
                note(person ? TranscriptRole::You : TranscriptRole::Agent, text->text);
            } else if (const auto* use = std::get_if<provider::ToolUse>(&block); use && !person) {
                // Only the name is kept, without a TranscriptCall, so update never matches a line
                // loaded this way.
                note(TranscriptRole::Tool, use->name);
            }
        }
    }
}

std::vector<TranscriptEntry> Transcript::entries() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

}  // namespace trelvin::app::sessions
