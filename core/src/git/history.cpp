#include "git/history.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "util/text.hpp"

namespace trelvin::git {

namespace {

// At most `count` fields; the last keeps any further separators. Fields
// beyond the text are absent, not empty.
std::vector<std::string_view> split_fields(std::string_view text, std::size_t count) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < count) {
        const auto sep = text.find(kFieldSeparator);
        if (sep == std::string_view::npos) break;
        fields.push_back(text.substr(0, sep));
        text.remove_prefix(sep + 1);
    }
    fields.push_back(text);
    return fields;
}

}  // namespace

std::vector<std::string> parent_ids(std::string_view field) { return util::split_whitespace(field); }

std::int64_t parse_epoch_seconds(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    // Accumulated negatively so that the smallest value fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        const int digit = c - '0';
        if (value < (kMin + digit) / 10) return 0;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == kMin) return 0;
    return -value;
}

std::vector<CommitSummary> parse_log_records(std::string_view output) {
    std::vector<CommitSummary> commits;
    commits.reserve(static_cast<std::size_t>(std::ranges::count(output, kRecordSeparator)));
    for_each_log_record(output, [&](const LogFields& fields) {
        commits.push_back(CommitSummary{.sha = std::string(fields[0]),
                                        .parents = parent_ids(fields[1]),
                                        .author = std::string(fields[2]),
                                        .time = parse_epoch_seconds(fields[3]),
                                        .refs = std::string(fields[4]),
                                        .subject = std::string(fields[5])});
    });
    return commits;
}

CommitDetails parse_commit_header(std::string_view output) {
    auto fields = split_fields(output, 6);
    fields.resize(6);
    return CommitDetails{.sha = std::string(fields[0]),
                         .parents = parent_ids(fields[1]),
                         .author = std::string(fields[2]),
                         .email = std::string(fields[3]),
                         .time = parse_epoch_seconds(fields[4]),
                         .message = std::string(util::trim(fields[5]))};
}

std::vector<std::pair<std::string, std::string>> collect_lines(std::string_view output) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!output.empty()) {
        const auto end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        const auto tab = line.find('\t');
        // git's status letters are ASCII; a line starting otherwise is not one.
        if (tab == std::string_view::npos || tab == 0 || static_cast<unsigned char>(line[0]) >= 0x80)
            continue;
        pairs.emplace_back(std::string(1, line[0]), std::string(line.substr(line.rfind('\t') + 1)));
    }
    return pairs;
}

bool is_commit_id(std::string_view id) {
    if (id.size() < 4 || id.size() > 64) return false;
    for (char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace trelvin::git
