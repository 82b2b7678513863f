#pragma once
// Reading a reviewer's answer: a one-line summary and findings of the form
// "path:line — text", however the reviewer dressed them in Markdown
// (bullets, bold, backquotes). Pure.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "review/cross_review/cross_reviews.hpp"

namespace trelvin::app::review {

struct ReviewAnswer {
    std::string summary;
    std::vector<CrossReviewNote> notes;
    bool operator==(const ReviewAnswer&) const = default;
};

ReviewAnswer parse_review_answer(std::string_view answer);

// One line of the answer; none when it names no file and line with
// something after them.
std::optional<CrossReviewNote> parse_note_line(std::string_view line);

// "Reviewed by {name}: No issues", ": see summary", ": 1 note" or ": {n} notes".
std::string cross_review_summary_line(std::string_view name, std::size_t notes, std::string_view answer);

}  // namespace trelvin::app::review
