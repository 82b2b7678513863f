/*
 * Turns the parts of a workflow that need a person's consent into a digest, keeps digests and
 * first-run marks in two JSON files, and decides whether a run may start. Lookups and removals
 * treat an unreadable file as empty, while additions start from read_to_replace and give up when
 * it yields nothing. The start check works from the workflow's own trusted flag and the digest
 * handed in.
 */
#include "workflows/trust.hpp"

#include <fmt/format.h>

#include "error/try.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "sessions/state_file.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"
#include "util/utf8.hpp"
#include "workflows/placeholders.hpp"
#include "workflows/runs.hpp"

namespace trelvin::app::workflows {

namespace {

using TrustMap = std::map<std::string, std::string>;
using Marks = std::set<std::string>;

// A key written twice takes its later value, so {"a":"1","a":"2"} reads as a with "2" instead of
// failing the whole file.
std::expected<TrustMap, std::string> parse_trust(std::string_view text) {
    auto map = json::from_text<TrustMap>(text, {json::Duplicates::KeepLast});
    if (!map) return std::unexpected(map.error().message());
    return std::move(*map);
}

// Has the same shape as parse_trust, so read_or_empty and read_to_replace can take either one as
// their parser.
std::expected<Marks, std::string> parse_marks(std::string_view text) {
    auto marks = json::from_text<Marks>(text, {json::Duplicates::KeepLast});
    if (!marks) return std::unexpected(marks.error().message());
    return std::move(*marks);
}

// Keys are valid UTF-8 by construction, so neither form can fail to write.
std::string trust_text(const TrustMap& map) {
    // The map is walked in key order and ordered_json keeps insertion order, so equal maps give
    // equal text.
    json::ordered_json object = json::ordered_json::object();
    for (const auto& [key, fingerprint] : map) object[key] = fingerprint;
    return json::write_pretty(object).value_or("{}");
}

std::string marks_text(const Marks& marks) {
    json::ordered_json list = json::ordered_json::array();
    for (const std::string& key : marks) list.push_back(key);
    return json::write_pretty(list).value_or("[]");
}

// A file that is there but does not read holds nothing; said once in the
// run, since every workflow with commands then asks to be trusted again.
template <typename T>
T read_or_empty(const std::filesystem::path& path, std::expected<T, std::string> (*parse)(std::string_view)) {
    // Three outcomes: no value gives an empty result without a warning, a value holding text is
    // parsed, and a value holding an error joins a failed parse at the warning below.
    auto text = read_state_text(path, kMaxTrustFileBytes);
    if (!text) return T{};
    std::string why;
    if (*text) {
        auto read = parse(**text);
        if (read) return std::move(*read);
        why = std::move(read.error());
    } else {
        why = std::move(text->error());
    }
    sessions::warn_state_file_once(
        path, fmt::format("could not be read ({}); workflows with commands ask to be trusted again, and the "
                          "file is set aside at the next trust",
                          why));
    return T{};
}

// Gives add_first_run_mark an error to return when read_to_replace yields no value.
CoreError not_set_aside(const std::filesystem::path& path) {
    return CoreError::io(IoError::other(fmt::format("{} could not be read nor set aside", path.string())));
}

}  // namespace

// Step order, ids and commands all count, so swapping two command steps changes the digest.
// Changing this byte layout would make the digests already recorded stop matching, and those
// workflows would ask for trust again.
std::string workflow_commands_fingerprint(const Workflow& workflow) {
    util::Sha256 digest;
    for (const Step& step : workflow.steps) {
        const bool parent = step.approver == Approver::Parent;
        if (step.check) {
            digest.update(step.id);
            // The separator keeps id "a" with command "bc" apart from id "ab" with "c". The length
            // is given because a view made from the literal alone would end at its first NUL and
            // be empty.
            digest.update(std::string_view("\0", 1));
            digest.update(*step.check);
            digest.update(std::string_view("\0", 1));
            // Auto and Person both write "person", so switching a command step between those two
            // keeps its trust.
            digest.update(parent ? "parent\n" : "person\n");
        } else if (parent) {
            digest.update(step.id);
            // Nine bytes: two NULs, the six letters of "parent" and the newline.
            digest.update(std::string_view("\0\0parent\n", 9));
        }
    }
    return digest.hex();
}

// An empty result means there is nothing to consent to, and is_workflow_trusted relies on that.
std::vector<ReviewEntry> check_commands(const Workflow& workflow) {
    std::vector<ReviewEntry> out;
    for (const Step& step : workflow.steps) {
        if (step.check)
            out.emplace_back(step.id, *step.check);
        else if (step.kind == StepKind::Approval && step.approver == Approver::Parent)
            out.emplace_back(step.id, std::string(kParentApproves));
    }
    return out;
}

// The key follows the path and not the content, so a workflow moved elsewhere has no entry under
// its new path.
std::string trust_key(const Workflow& workflow) { return util::from_utf8_lossy(workflow.path.native()); }

std::filesystem::path trust_file() { return paths::config_dir() / kTrustFile; }

// Derived from the path handed in, so /x/workflow-trust.json gives /x/workflow-first-run.json and
// both files move together.
std::filesystem::path first_run_file(const std::filesystem::path& trust_file) {
    return trust_file.parent_path() / kFirstRunFile;
}

std::map<std::string, std::string> read_trust_file(const std::filesystem::path& file) {
    return read_or_empty<TrustMap>(file, parse_trust);
}

bool is_workflow_trusted(const std::filesystem::path& file, const Workflow& workflow) {
    // Answered before the file is read, so a workflow with nothing to review is trusted even when
    // no trust file exists.
    if (check_commands(workflow).empty()) return true;
    const TrustMap map = read_trust_file(file);
    auto member = map.find(trust_key(workflow));
    // An entry alone is not enough: after a command is edited the old digest is still stored, but
    // it no longer equals the one computed here.
    return member != map.end() && member->second == workflow_commands_fingerprint(workflow);
}

// Takes the lock itself, unlike the clear and mark functions below, so that read, change and write
// form one step for other holders of the lock.
void record_workflow_trust(const std::filesystem::path& file, const Workflow& workflow) {
    std::lock_guard guard(workflow_files_lock());
    auto map = read_to_replace<TrustMap>(file, kMaxTrustFileBytes, parse_trust);
    // Without the old entries to build on, writing would leave a file holding this one workflow
    // only.
    if (!map) return;
    (*map)[trust_key(workflow)] = workflow_commands_fingerprint(workflow);
    write_private_file_quietly(file, trust_text(*map));
}

void trust_workflow(const Workflow& workflow) { record_workflow_trust(trust_file(), workflow); }

std::set<std::string> load_first_run_marks(const std::filesystem::path& trust_file) {
    return read_or_empty<Marks>(first_run_file(trust_file), parse_marks);
}

Result<void> clear_workflow_trust(const std::filesystem::path& file, const std::string& key) {
    // A file that does not read holds no member, so it is never written here.
    TrustMap map = read_trust_file(file);
    // An absent key counts as success.
    if (map.erase(key) == 0) return {};
    return util::write_atomic_with_mode(file, trust_text(map), 0600);
}

Result<void> add_first_run_mark(const std::filesystem::path& trust_file, const std::string& key) {
    const std::filesystem::path file = first_run_file(trust_file);
    // Not read_or_empty: that would turn an unreadable file into an empty set, and the write below
    // would replace its content with this single mark.
    auto marks = read_to_replace<Marks>(file, kMaxTrustFileBytes, parse_marks);
    if (!marks) return std::unexpected(not_set_aside(file));
    marks->insert(key);
    return util::write_atomic_with_mode(file, marks_text(*marks), 0600);
}

Result<bool> remove_first_run_mark(const std::filesystem::path& trust_file, const std::string& key) {
    const std::filesystem::path file = first_run_file(trust_file);
    Marks marks = read_or_empty<Marks>(file, parse_marks);
    if (marks.erase(key) == 0) return false;
    // A failed write returns its error from here, so true is reported only once the file has been
    // replaced.
    TRY(util::write_atomic_with_mode(file, marks_text(marks), 0600));
    return true;
}

// Placeholders are tested before trust, so a workflow that still has some is blocked even when it
// is trusted or its digest was approved.
StartCheck check_workflow_start(const Workflow& workflow, const std::optional<std::string>& approved) {
    if (workflow.steps.empty()) return StartBlocked{workflow.issue.value_or("This workflow has no steps.")};
    const std::vector<std::string> placeholders = find_placeholders(workflow);
    if (!placeholders.empty()) {
        std::string text = "Fill in the placeholders first (Edit): ";
        for (std::size_t i = 0; i < placeholders.size(); ++i) text += (i > 0 ? "; " : "") + placeholders[i];
        return StartBlocked{std::move(text)};
    }
    if (workflow.trusted) return StartReady{};
    std::string fingerprint = workflow_commands_fingerprint(workflow);
    // Computed afresh, so an approval given before a command was edited no longer matches, and the
    // caller gets the new review with the new digest. An approval accepted here is not recorded.
    if (approved && *approved == fingerprint) return StartReady{};
    return StartNeedsTrust{check_commands(workflow), std::move(fingerprint)};
}

}  // namespace trelvin::app::workflows
