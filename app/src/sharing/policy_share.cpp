/*
 * Writes a repository's policy as a shareable TOML text and imports such a text into
 * .trelvin/policy.toml. A preview parses the shared text, lists the rule changes and returns a
 * token over the folder, the current file and the shared text. The import reads the current file
 * again, recomputes the token and the changes, and writes only if the token matches and loosened
 * rules are confirmed. Export and import use the same parser, so an export is tried against it
 * before it is handed out.
 */
#include "sharing/policy_share.hpp"

#include <unistd.h>

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "sharing/agent_setup.hpp"
#include "sharing/write_beneath.hpp"
#include "sql/policy_toml.hpp"
#include "util/ascii.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"

namespace trelvin::app::sharing {

namespace fs = std::filesystem;
using json::ordered_json;

namespace {

constexpr std::string_view kNotAPolicy = "Not a shared policy: ";
constexpr std::string_view kNote =
    "Import it from Settings \xE2\x80\xBA Safety & spend. You see every rule it loosens before it replaces a "
    "repo's policy.";
// Stands for a missing policy file in the token; no policy file is "\0none".
constexpr std::string_view kNoFileMarker{"\0none", 5};
// A repository's own file, read whole but bounded.
constexpr std::size_t kMaxPolicyFileBytes = 1 << 20;

bool has_rules(const sql::Policy& policy) {
    // Tests whether a limit is present, not its value, so max_rows = 0 counts as a rule.
    return policy.require_where || policy.max_rows || !policy.protected_tables.empty();
}

bool lists(const std::vector<std::string>& tables, const std::string& name) {
    return std::ranges::any_of(tables, [&](const std::string& t) { return util::ascii_iequal(t, name); });
}

// The length, as eight bytes with the lowest first, marks where each part ends. Without it "ab"
// followed by "c" would hash like "a" followed by "bc". A length of 300 is written as 2C 01 and
// six zero bytes, whatever the host's byte order.
void feed(util::Sha256& digest, std::string_view part) {
    std::uint64_t n = part.size();
    char length[8];
    for (char& byte : length) {
        byte = static_cast<char>(n & 0xFF);
        n >>= 8;
    }
    digest.update({length, sizeof length});
    digest.update(part);
}

}  // namespace

std::expected<sql::Policy, std::string> parse_shared_policy(std::string_view text) {
    // The size is checked first, so the parser never works on an oversized text.
    if (text.size() > kMaxSharedBytes) return std::unexpected(std::string(kTooBigText));
    toml::table doc;
    try {
        doc = toml::parse(text);
    } catch (const toml::parse_error& e) {
        const auto& at = e.source().begin;
        return std::unexpected(
            fmt::format("{}{} at line {} column {}", kNotAPolicy, e.description(), at.line, at.column));
    }
    // Only presence is tested here; a "policy" key that is not a table goes on to
    // read_policy_table like any other node.
    const toml::node* node = doc.get("policy");
    if (!node) return std::unexpected(std::string(kNotAPolicy) + "it has no [policy] table.");
    auto policy = sql::read_policy_table(*node);
    if (!policy) return std::unexpected(std::string(kNotAPolicy) + policy.error());
    return policy;
}

std::string write_policy_toml(const sql::Policy& policy) { return sql::policy_to_toml(policy); }

std::expected<ShareOut, std::string> share_policy(const sql::Policy& policy, std::string_view version,
                                                  std::string_view home,
                                                  const std::vector<LocalIdentifier>& identifiers) {
    if (!has_rules(policy))
        return std::unexpected("This folder's .trelvin/policy.toml has no rules to share.");
    const PreparedIdentifiers prepared(identifiers);
    ShareOut out;
    // Scrubbing works on a copy, so the caller's policy keeps its real table names.
    sql::Policy scrubbed = policy;
    for (auto& table : scrubbed.protected_tables)
        table = scrub_for_share(table, std::nullopt, "protected_tables", home, prepared, out.changes);
    // "format" has to stand before the [policy] header, since in TOML a key after the header would
    // belong to that table.
    out.text = fmt::format("# Shared from Trelvin {}.\n# {}\nformat = 1\n\n{}", version, kNote,
                           write_policy_toml(scrubbed));
    // Reads the finished text as an import would, so one that is too big or does not parse is
    // refused here and not at the receiver.
    if (auto back = parse_shared_policy(out.text); !back)
        return std::unexpected(std::string(kWouldNotImport) + back.error());
    out.file = "trelvin-policy.toml";
    return out;
}

std::vector<PolicyChange> policy_changes(const sql::Policy& current, const sql::Policy& imported) {
    std::vector<PolicyChange> changes;
    // The two values differ, so the change loosens exactly when the current policy required a
    // WHERE.
    if (current.require_where != imported.require_where)
        changes.push_back({"require_where", std::nullopt, current.require_where, imported.require_where,
                           current.require_where});
    const auto& was = current.max_rows;
    const auto& now = imported.max_rows;
    // Null stands for no limit. Losing the limit loosens, and so does raising it: 100 to 500 is a
    // loosened rule, 500 to 100 or a first limit is not.
    if (was && !now)
        changes.push_back({"max_rows", std::nullopt, *was, nullptr, true});
    else if (was && now && *was != *now)
        changes.push_back({"max_rows", std::nullopt, *was, *now, *now > *was});
    else if (!was && now)
        changes.push_back({"max_rows", std::nullopt, nullptr, *now, false});
    // "Users" against "users" is no change. A dropped table loosens the policy, an added one
    // tightens it.
    for (const auto& table : current.protected_tables)
        if (!lists(imported.protected_tables, table))
            changes.push_back({"protected_tables", table, true, false, true});
    for (const auto& table : imported.protected_tables)
        if (!lists(current.protected_tables, table))
            changes.push_back({"protected_tables", table, false, true, false});
    return changes;
}

std::string policy_token(const fs::path& folder, const std::optional<std::string>& current_text,
                         std::string_view shared_text) {
    util::Sha256 digest;
    // With the folder in the hash, a preview made for one repository does not fit another with the
    // same policy.
    feed(digest, folder.native());
    // An empty file feeds length 0 and a missing one the five marker bytes, so creating an empty
    // policy file also outdates the token.
    feed(digest, current_text ? std::string_view(*current_text) : kNoFileMarker);
    feed(digest, shared_text);
    return digest.hex();
}

std::expected<PolicyPreview, std::string> preview_policy(const fs::path& folder, std::string_view shared_text,
                                                         const ReadFile& read) {
    auto imported = parse_shared_policy(shared_text);
    if (!imported) return std::unexpected(imported.error());
    auto current = read_workspace_policy(folder, read);
    if (!current) return std::unexpected(current.error());
    PolicyPreview out;
    out.token = policy_token(folder, current->text, shared_text);
    out.changes = policy_changes(current->policy, *imported);
    // Moved out last, because policy_changes above still reads it.
    out.current = std::move(current->policy);
    return out;
}

std::expected<void, std::string> import_policy(const fs::path& folder, std::string_view shared_text,
                                               std::string_view token, bool confirmed,
                                               std::string_view version) {
    // Read again from disk instead of taken from the preview, so an edit made in between shows up
    // in the token.
    auto current = read_workspace_policy(folder, read_file_bytes);
    if (!current) return std::unexpected(current.error());
    // An empty token equals no digest and is refused here like an outdated one.
    if (token != policy_token(folder, current->text, shared_text))
        return std::unexpected(
            "The repo's policy or the file changed since the preview. Check the new preview.");
    auto imported = parse_shared_policy(shared_text);
    if (!imported) return std::unexpected(imported.error());
    // A name that still holds a placeholder would be written as a protected table and protect none
    // that exists.
    if (std::ranges::any_of(imported->protected_tables,
                            [](const std::string& t) { return !any_placeholders(t).empty(); }))
        return std::unexpected("Fill in every {{fill: \xE2\x80\xA6}} in protected_tables first.");
    // Computed anew from what is on disk, so `confirmed` is weighed against the real changes. An
    // import that only tightens rules needs no confirmation.
    const auto changes = policy_changes(current->policy, *imported);
    if (!confirmed && std::ranges::any_of(changes, &PolicyChange::loosens))
        return std::unexpected(
            "This policy allows more than the repo's current one. Confirm each loosened rule first.");

    const fs::path target = folder / ".trelvin" / "policy.toml";
    constexpr std::string_view kLinkBefore =
        ".trelvin or its policy.toml is a link here; Trelvin writes only to the real folder.";
    constexpr std::string_view kLinkNow = ".trelvin is a link here; Trelvin writes only to the real folder.";
    // Tested before .trelvin is created, so a refusal at this point leaves the folder untouched.
    if (has_link_below(folder, target)) return std::unexpected(std::string(kLinkBefore));
    // Looked at as opened, so the count is that of the file the write
    // would replace, not of whatever a link points to.
    if (auto links = link_count_under(folder, ".trelvin/policy.toml"); links && *links > 1)
        return std::unexpected(
            "This repo's policy.toml is hard-linked elsewhere; Trelvin will not replace it.");
    else if (!links && is_link_error(links.error()))
        return std::unexpected(std::string(kLinkBefore));

    // The returned handle must stay open until the write below, which goes through this opened
    // folder and not through its path.
    auto dir = make_folders_under(folder, ".trelvin");
    if (!dir) {
        if (is_link_error(dir.error())) return std::unexpected(std::string(kLinkNow));
        return std::unexpected(io_error_text(dir.error()));
    }
    // Asked a second time because a link may have been put in place since the first test.
    if (has_link_below(folder, target)) return std::unexpected(std::string(kLinkNow));

    // Built from the parsed rules, so comments and other tables of the shared text do not reach
    // the repository.
    const std::string content = fmt::format("# Imported in Trelvin {} from a shared file.\n{}", version,
                                            write_policy_toml(*imported));
    // The process id keeps two running processes from picking the same temporary name.
    const std::string temp = "policy.tmp" + std::to_string(::getpid());
    if (auto written = write_file_in(dir->get(), "policy.toml", temp, content, 0644, Existing::Replace);
        !written)
        return std::unexpected(write_error_text(target, written.error()));
    return {};
}

std::expected<std::string, std::error_code> read_file_bytes(const fs::path& path) {
    // Reading follows a link at the end of the path, so a preview still works on a linked
    // policy.toml; import_policy refuses to write over one.
    auto bytes = util::read_regular_file(path, kMaxPolicyFileBytes, util::FinalLink::Follow);
    if (bytes) return std::move(*bytes);
    const CoreError& e = bytes.error();
    // Errors that carry no errno are passed on as EFBIG, because an error_code of 0 would mean
    // success.
    const int errnum = e.kind() == CoreError::Kind::Io ? e.io_error().errnum : 0;
    return std::unexpected(std::error_code(errnum != 0 ? errnum : EFBIG, std::system_category()));
}

ordered_json policy_to_value(const sql::Policy& policy) {
    ordered_json out = ordered_json::object();
    out["require_where"] = policy.require_where;
    // A limit of 0 is still written, as only an absent one is left out.
    if (policy.max_rows) out["max_rows"] = *policy.max_rows;
    out["protected_tables"] = policy.protected_tables;
    return out;
}

ordered_json policy_change_to_value(const PolicyChange& change) {
    ordered_json out = ordered_json::object();
    out["rule"] = change.rule;
    out["table"] = json::or_null(change.table);
    out["was"] = change.was;
    out["now"] = change.now;
    out["loosens"] = change.loosens;
    return out;
}

}  // namespace trelvin::app::sharing
