/*
 * Turns the workflow folders on disk into one sorted list of records. list_workflows reads the
 * repository's folder, then the personal one, through read_workflows_folder, which opens the
 * folder, makes a record of each listed entry and adds its flags. Files are read through the open
 * folder's descriptor, while the path goes into the records. A file that fails a check still gives
 * a record, with its issue set, so the list can show what is wrong with it.
 */
#include "workflows/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "paths/paths.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "workflows/files.hpp"
#include "workflows/parse.hpp"
#include "workflows/trust.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotUtf8Issue = "file: not valid UTF-8 text";

Workflow problem(std::string id, const fs::path& path, WorkflowScope scope, std::string issue,
                 std::optional<std::string> raw) {
    Workflow w;
    // Copied before the id is moved from on the next line; the other way round the name would come
    // out empty.
    w.name = id;
    w.id = std::move(id);
    w.icon = std::string(kWorkflowIcon);
    w.scope = scope;
    w.path = path;
    w.issue = std::move(issue);
    w.raw = std::move(raw);
    return w;
}

Workflow read_entry(int dir, const std::string& name, const struct stat& st, const fs::path& folder,
                    WorkflowScope scope) {
    // The name has passed is_listed_name, so it ends in ".toml" with at least one byte before it
    // and the subtraction cannot wrap: "deploy.toml" gives "deploy".
    const std::string stem = name.substr(0, name.size() - 5);
    // A stem that is not UTF-8 leaves the id empty. parse_workflow refuses an empty id, so such a
    // file ends as a problem record whatever it holds.
    std::string id = util::is_valid_utf8(stem) ? stem : std::string();
    const fs::path path = folder / name;
    if (S_ISLNK(st.st_mode))
        return problem(std::move(id), path, scope, std::string(kLinkedFileIssue), std::nullopt);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxDefinitionBytes)
        return problem(std::move(id), path, scope, std::string(kTooLargeIssue), std::nullopt);
    // The limit is passed again because the file can grow or be replaced between the stat and this
    // read.
    auto text = util::read_regular_file(dir, name, kMaxDefinitionBytes);
    if (!text) {
        std::string issue = text.error().message();
        // Gives a file caught by the read the same issue text as one caught by its size above.
        if (issue.find("larger than") != std::string::npos) issue = std::string(kTooLargeIssue);
        return problem(std::move(id), path, scope, std::move(issue), std::nullopt);
    }
    if (!util::is_valid_utf8(*text))
        return problem(std::move(id), path, scope, std::string(kNotUtf8Issue), std::nullopt);
    auto parsed = parse_workflow(id, *text);
    // The text is kept only here, where it is already known to be within the limit and valid
    // UTF-8.
    if (!parsed) return problem(std::move(id), path, scope, std::move(parsed.error()), std::move(*text));
    parsed->scope = scope;
    parsed->path = path;
    return std::move(*parsed);
}

}  // namespace

std::optional<ListingAnchor> listing_anchor(const fs::path& folder) {
    fs::path parent = folder.parent_path();
    const fs::path last = folder.filename();
    if (last.empty() || last == "." || last == ".." || parent.empty()) return std::nullopt;
    // "/repo/.trelvin/workflows" gives the anchor "/repo" and two parts beneath it;
    // "/conf/workflows" gives "/conf" and one part.
    if (parent.filename() != ".trelvin") return ListingAnchor{parent, {last.string()}};
    fs::path anchor = parent.parent_path();
    // The relative folder ".trelvin/workflows" has nothing above ".trelvin", so the current
    // directory is its anchor.
    if (anchor.empty()) anchor = ".";
    return ListingAnchor{anchor, {".trelvin", last.string()}};
}

workspace::UniqueFd open_listed_folder(const fs::path& folder) {
    if (workflows_folder_is_symlinked(folder)) return {};
    auto where = listing_anchor(folder);
    if (!where) return {};
    auto anchor_fd = workspace::open_folder(where->anchor);
    if (!anchor_fd) return {};
    std::string rel;
    for (const auto& part : where->beneath) rel += (rel.empty() ? "" : "/") + part;
    auto fd =
        workspace::open_beneath(anchor_fd->get(), rel, O_RDONLY | O_DIRECTORY, 0, workspace::Links::None);
    return fd ? std::move(*fd) : workspace::UniqueFd{};
}

// Case counts, and the dot may not come first: "a.b.toml" is listed, while ".toml", "a.TOML" and
// "a.toml.bak" are not.
bool is_listed_name(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "toml";
}

std::vector<Workflow> read_listed_entries(int fd, const fs::path& folder, WorkflowScope scope, bool* linked) {
    std::vector<Workflow> out;
    if (fd < 0) return out;
    // The listing owns a descriptor of its own; `fd` stays for the reads.
    const int listed = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return out;
    // From here the stream owns the duplicate and closedir closes it; when fdopendir fails it is
    // still ours to close.
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return out;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!is_listed_name(name)) continue;
        struct stat st {};
        // Links are not followed, so a symlink is seen as one and gets its own problem record. An
        // entry that vanished since readdir is skipped.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
        // Set to true but never back to false, so the caller has to start it at false.
        if (linked && S_ISREG(st.st_mode) && st.st_nlink > 1) *linked = true;
        out.push_back(read_entry(fd, name, st, folder, scope));
    }
    ::closedir(dir);
    return out;
}

std::vector<Workflow> read_workflows_folder(const fs::path& folder, WorkflowScope scope,
                                            const fs::path& trust_file) {
    workspace::UniqueFd fd = open_listed_folder(folder);
    std::vector<Workflow> out = read_listed_entries(fd.get(), folder, scope);
    for (Workflow& record : out) {
        record.trusted = is_workflow_trusted(trust_file, record);
        record.first_run = load_first_run_marks(trust_file).contains(trust_key(record));
    }
    return out;
}

std::vector<Workflow> list_workflows(const std::optional<fs::path>& repo) {
    const fs::path config = paths::config_dir();
    const fs::path trust = config / kTrustFile;
    std::vector<Workflow> out;
    if (repo) out = read_workflows_folder(*repo / ".trelvin" / "workflows", WorkflowScope::Repo, trust);
    for (auto& w : read_workflows_folder(config / "workflows", WorkflowScope::Personal, trust)) {
        // A repository record hides the personal one of the same id even when it carries an issue,
        // so a broken file does not quietly bring another workflow into its place.
        if (std::none_of(out.begin(), out.end(), [&](const Workflow& r) { return r.id == w.id; }))
            out.push_back(std::move(w));
    }
    if (out.size() >= 2) {
        std::vector<std::pair<std::string, std::size_t>> keys;
        keys.reserve(out.size());
        // Each name is lower-cased once and paired with its index, so the sort moves small keys
        // and each record is moved once afterwards. Equal names keep their order, repository
        // before personal.
        for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(util::to_lower(out[i].name), i);
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Workflow> sorted;
        sorted.reserve(out.size());
        for (const auto& [key, i] : keys) sorted.push_back(std::move(out[i]));
        out = std::move(sorted);
    }
    return out;
}

}  // namespace trelvin::app::workflows
