#pragma once
// A repository's database policy as a shared file, and its import: every
// rule the new policy loosens is shown first, and the write happens only
// after a confirmation and only while neither file changed since the
// preview.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json/value.hpp"
#include "sharing/places.hpp"
#include "sharing/scrubber.hpp"
#include "sql/policy.hpp"

namespace trelvin::app::sharing {

// The [policy] table of a shared text; other keys and tables are skipped.
std::expected<sql::Policy, std::string> parse_shared_policy(std::string_view text);

// "[policy]" and its entries, one a line.
std::string write_policy_toml(const sql::Policy& policy);

std::expected<ShareOut, std::string> share_policy(const sql::Policy& policy, std::string_view version,
                                                  std::string_view home,
                                                  const std::vector<LocalIdentifier>& identifiers);

struct PolicyChange {
    // "require_where", "max_rows" or "protected_tables".
    std::string rule;
    // The protected table, as the policy listing it spells it.
    std::optional<std::string> table;
    json::ordered_json was;
    json::ordered_json now;
    bool loosens = false;
    bool operator==(const PolicyChange&) const = default;
};

// The rule changes from `current` to `imported`: require_where, max_rows,
// then dropped and added protected tables (names in ASCII case).
std::vector<PolicyChange> policy_changes(const sql::Policy& current, const sql::Policy& imported);

// SHA-256 of the folder, the current policy file's text (a fixed marker when
// there is none) and the shared text, each preceded by its length.
std::string policy_token(const std::filesystem::path& folder, const std::optional<std::string>& current_text,
                         std::string_view shared_text);

struct PolicyPreview {
    sql::Policy current;
    std::vector<PolicyChange> changes;
    std::string token;
};

std::expected<PolicyPreview, std::string> preview_policy(const std::filesystem::path& folder,
                                                         std::string_view shared_text, const ReadFile& read);

// Replaces folder/.trelvin/policy.toml with the shared policy; `token` is the
// preview's (empty when none was sent).
std::expected<void, std::string> import_policy(const std::filesystem::path& folder,
                                               std::string_view shared_text, std::string_view token,
                                               bool confirmed, std::string_view version);

// A whole file, as the preview and the import read the repository's policy.
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// {"require_where", "max_rows" (left out without a limit), "protected_tables"}.
json::ordered_json policy_to_value(const sql::Policy& policy);
// {"rule", "table" (or null), "was", "now", "loosens"}.
json::ordered_json policy_change_to_value(const PolicyChange& change);

}  // namespace trelvin::app::sharing
