#pragma once
// Commit history as git writes it when asked for control characters between
// fields (0x1F) and after records (0x1E), and name-status file lists.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvin::git {

inline constexpr char kFieldSeparator = '\x1f';
inline constexpr char kRecordSeparator = '\x1e';

// The log format parse_log_records reads.
inline constexpr std::string_view kLogFormat = "--format=%H%x1f%P%x1f%an%x1f%at%x1f%D%x1f%s%x1e";
// The header format parse_commit_header reads.
inline constexpr std::string_view kCommitHeaderFormat = "--format=%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%B";

struct CommitSummary {
    std::string sha;
    std::vector<std::string> parents;
    std::string author;
    std::int64_t time = 0;
    // git's decoration with full ref names, as git prints it.
    std::string refs;
    std::string subject;
    bool operator==(const CommitSummary&) const = default;
};

struct CommitDetails {
    std::string sha;
    std::vector<std::string> parents;
    std::string author;
    std::string email;
    std::int64_t time = 0;
    std::string message;
    // (status letter, path)
    std::vector<std::pair<std::string, std::string>> files;
    bool operator==(const CommitDetails&) const = default;
};

// An optional sign and decimal digits; 0 for anything else or an overflow.
std::int64_t parse_epoch_seconds(std::string_view text);

// The six fields of a log record as they lie in git's output (sha,
// parents, author, time, refs, subject).
using LogFields = std::array<std::string_view, 6>;

// `visit` on each well-formed record's fields, in git's order; malformed
// records are left out. For readers that build no CommitSummary.
template <typename Visit>
void for_each_log_record(std::string_view output, Visit&& visit) {
    while (true) {
        const auto end = output.find(kRecordSeparator);
        std::string_view record = output.substr(0, end);
        while (record.starts_with('\n')) record.remove_prefix(1);
        // The last field keeps any further separators.
        LogFields fields;
        std::size_t found = 0;
        for (; found + 1 < fields.size(); ++found) {
            const auto sep = record.find(kFieldSeparator);
            if (sep == std::string_view::npos) break;
            fields[found] = record.substr(0, sep);
            record.remove_prefix(sep + 1);
        }
        fields[found++] = record;
        if (found == fields.size() && !fields[0].empty()) visit(static_cast<const LogFields&>(fields));
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
}

// The parents field's commit ids.
std::vector<std::string> parent_ids(std::string_view field);

// The records in git's order; malformed ones are left out.
std::vector<CommitSummary> parse_log_records(std::string_view output);

// The header fields of a commit (files left empty); missing fields are empty.
CommitDetails parse_commit_header(std::string_view output);

// (status, path) per usable line of a --name-status listing, in order: the
// status is the line's first byte, the path the text after its last tab.
std::vector<std::pair<std::string, std::string>> collect_lines(std::string_view output);

// 4 to 64 hexadecimal digits, either case.
bool is_commit_id(std::string_view id);

}  // namespace trelvin::git
