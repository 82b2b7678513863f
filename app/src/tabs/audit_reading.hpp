#pragma once
// The readers of audit.log behind the window's audit view: the newest
// records as stored, and the decisions of a time window counted. They only
// read: the writer may be appending meanwhile, and a half-written last line
// is skipped until it is complete. A missing or unreadable file reads as
// empty; a line that is not UTF-8 or not JSON is skipped, never the rest of
// the file with it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include "json/value.hpp"

namespace trelvin::app::tabs {

inline constexpr std::uint64_t kDefaultAuditTail = 200;
// A line longer than this is skipped unread: no record of the writer comes
// near it, and the readers' memory stays bounded by it.
inline constexpr std::size_t kMaxAuditLineBytes = std::size_t{16} << 20;

struct AuditCounts {
    std::uint64_t by_parent = 0;
    std::uint64_t denied = 0;
    std::uint64_t blocked = 0;
    bool operator==(const AuditCounts&) const = default;
};

// At most `limit` stored values, newest first. Reads the file from its end,
// so a large log costs only the lines taken.
std::vector<json::ordered_json> read_audit_log(const std::filesystem::path& path, std::uint64_t limit);

// Records with since_ms <= at < until_ms: "parent-approval" records
// approved, records denied, and records blocked by policy or read-only.
AuditCounts count_audit_decisions(const std::filesystem::path& path, std::uint64_t since_ms,
                                  std::uint64_t until_ms = std::numeric_limits<std::uint64_t>::max());

// The commands' answers: {"path","entries"} and {"by_parent","denied","blocked"}.
json::ordered_json audit_tail_json(const std::filesystem::path& path, std::uint64_t limit);
json::ordered_json audit_counts_json(const AuditCounts& counts);

}  // namespace trelvin::app::tabs
