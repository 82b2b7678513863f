#pragma once
// The statement policy of a workspace: protected tables, WHERE required on
// UPDATE and DELETE, and a ceiling on the rows one write may touch. Read
// from the workspace's .trelvin/policy.toml and from config.toml's [policy].
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::sql {

struct Policy {
    bool require_where = false;
    std::optional<std::uint64_t> max_rows;
    std::vector<std::string> protected_tables;

    bool operator==(const Policy&) const = default;
};

// Reads folder/.trelvin/policy.toml. A missing file is the default policy;
// every other failure is a text for the person.
std::expected<Policy, std::string> load_policy(const std::filesystem::path& folder);

// Reads the text of a policy file; `path` names it in messages.
std::expected<Policy, std::string> parse_policy(std::string_view text, std::string_view path);

// The stricter combination of two policies; neither is changed.
Policy merge_policies(const Policy& first, const Policy& second);

// The policy as the text of a policy file: a [policy] table with its keys in
// declared order, max_rows left out while absent.
std::string policy_to_toml(const Policy& policy);

}  // namespace trelvin::sql
