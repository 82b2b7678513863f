/*
 * Turns a workflow into TOML and keeps it as one file per id in a workflows folder. A save renders
 * the text, parses it back, opens the folder, tests what stands at the target name and only then
 * writes a temporary and renames it into place. An import edits the trust records under the files
 * lock first and then goes through the same save. Failures come back as texts, except in removal,
 * which is silent.
 */
#include "workflows/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "toml/render.hpp"
#include "workflows/parse.hpp"
#include "workflows/runs.hpp"
#include "workflows/trust.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;

bool is_link(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Whole minutes are written as minutes and the rest stays in seconds, so nothing is rounded: 300
// gives "5m", 90 gives "90s".
std::string timeout_text(std::uint64_t secs) {
    return secs % 60 == 0 ? fmt::format("{}m", secs / 60) : fmt::format("{}s", secs);
}

// Keys go out in the order they are added here. A key with a default is written only when its
// value differs from the one tested for, so these tests must agree with the defaults
// parse_workflow fills in; otherwise a left-out key would read back as something else.
toml::Value::Table step_table(const Step& s) {
    toml::Value::Table t;
    t.emplace_back("id", s.id);
    t.emplace_back("kind", word(s.kind));
    t.emplace_back("title", s.title);
    t.emplace_back("icon", s.icon);
    if (!s.instructions.empty()) t.emplace_back("instructions", s.instructions);
    if (s.check) t.emplace_back("check", *s.check);
    if (s.kind == StepKind::Approval && !s.message.empty()) t.emplace_back("message", s.message);
    if (s.on_fail != OnFail::Ask) t.emplace_back("on_fail", word(s.on_fail));
    if (s.retries != 2) t.emplace_back("retries", static_cast<std::int64_t>(s.retries));
    if (s.timeout_secs != 600) t.emplace_back("timeout", timeout_text(s.timeout_secs));
    if (s.loops >= 2) t.emplace_back("loops", static_cast<std::int64_t>(s.loops));
    if (s.kind == StepKind::Approval && s.approver != Approver::Auto)
        t.emplace_back("approver", word(s.approver));
    return t;
}

// The descriptor the save works on: the folder's anchor (the repository, or
// the configuration folder) is trusted as given; beneath it nothing may be a
// link.
struct OpenedFolder {
    workspace::UniqueFd fd;
};

std::expected<OpenedFolder, std::string> open_workflows_folder(const fs::path& folder, bool create = true) {
    fs::path parent = folder.parent_path();
    const fs::path last = folder.filename();
    if (last.empty() || last == "." || last == ".." || parent.empty())
        return std::unexpected(std::string(kFolderMovedText));
    fs::path anchor = parent;
    std::string rel = last.string();
    if (parent.filename() == ".trelvin") {
        anchor = parent.parent_path();
        if (anchor.empty()) anchor = ".";
        rel = ".trelvin/" + rel;
    }
    auto anchor_fd = workspace::open_folder(anchor);
    if (!anchor_fd) return std::unexpected(anchor_fd.error().message());
    auto fd = create ? workspace::make_folders_beneath(anchor_fd->get(), rel, workspace::Links::None)
                     : workspace::open_beneath(anchor_fd->get(), rel, O_PATH | O_DIRECTORY, 0,
                                               workspace::Links::None);
    if (!fd) {
        if (workspace::error_number(fd.error()) == ELOOP)
            return std::unexpected(std::string(kFolderLinkText));
        if (workspace::error_number(fd.error()) == EXDEV)
            return std::unexpected(std::string(kFolderMovedText));
        return std::unexpected(fd.error().message());
    }
    return OpenedFolder{std::move(*fd)};
}

// A temporary of our own created beside the target, flushed, then renamed
// over it, all on the folder's descriptor.
std::expected<void, std::string> write_in_folder(int dir, const std::string& name, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    const std::string temp = fmt::format(".{}.tmp{}.{}", name, ::getpid(), counter.fetch_add(1));
    const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(CoreError::io_errno(errno).message());
    // The error number comes in by value because close and unlinkat may overwrite errno before the
    // text is made.
    auto fail = [&](int err) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
        return std::unexpected(CoreError::io_errno(err).message());
    };
    // The mode given to openat is cut by the umask; this sets it to exactly 0644.
    if (::fchmod(fd, 0644) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so the final name does not come to point at contents that are
    // still unwritten.
    if (::fsync(fd) != 0) return fail(errno);
    // `fail` is not used from here on: Linux gives up the descriptor even when close reports an
    // error, and closing the number again could hit a file another thread has just opened.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        return std::unexpected(CoreError::io_errno(err).message());
    }
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        return std::unexpected(CoreError::io_errno(err).message());
    }
    return {};
}

}  // namespace

bool workflows_folder_is_symlinked(const fs::path& folder) {
    if (is_link(folder)) return true;
    const fs::path parent = folder.parent_path();
    return !parent.empty() && parent.filename() == ".trelvin" && is_link(parent);
}

std::optional<std::string> superseded_workflow_id(const std::optional<std::string>& previous_id,
                                                  std::string_view id) {
    if (!previous_id || *previous_id == id || !is_id_text(*previous_id, kMaxWorkflowIdBytes))
        return std::nullopt;
    return previous_id;
}

std::string workflow_to_toml(const Workflow& workflow) {
    toml::Value::Table root;
    root.emplace_back("name", workflow.name);
    if (!workflow.description.empty()) root.emplace_back("description", workflow.description);
    root.emplace_back("icon", workflow.icon);
    toml::Value::Array steps;
    for (const auto& s : workflow.steps) steps.emplace_back(step_table(s));
    root.emplace_back("step", std::move(steps));
    auto text = toml::write_record(root, toml::Layout::OneLine);
    return text ? std::move(*text) : std::string();
}

std::expected<Workflow, std::string> save_workflow_file(const fs::path& folder, const Workflow& workflow,
                                                        const std::optional<std::string>& previous_id) {
    const std::string text = workflow_to_toml(workflow);
    // Parsed before the folder is touched, so a workflow the parser refuses leaves no folder or
    // file behind. The parsed copy is also what the caller gets.
    auto parsed = parse_workflow(workflow.id, text);
    if (!parsed) return std::unexpected(parsed.error());
    if (workflows_folder_is_symlinked(folder)) return std::unexpected(std::string(kFolderLinkText));
    auto opened = open_workflows_folder(folder);
    if (!opened) return std::unexpected(opened.error());
    const int dir = opened->fd.get();

    const std::string name = workflow.id + ".toml";
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            fs::path shown = fs::weakly_canonical(folder, ec);
            if (ec) shown = folder;
            return std::unexpected(
                fmt::format("{} is a symlink; Trelvin will not write through it.", (shown / name).string()));
        }
        // An existing file is replaced only when the caller was editing that id: with "build"
        // there, a previous id of "build" overwrites it, while none or "test" is refused.
        if (previous_id != workflow.id)
            return std::unexpected(fmt::format("A workflow named \"{}\" already exists here.", workflow.id));
    }
    if (auto written = write_in_folder(dir, name, text); !written) return std::unexpected(written.error());

    // A change of id writes the new file first and removes the old one after, so a failed write
    // leaves the old one in place. Links and folders at the old name are left alone, and a failed
    // removal does not fail the save.
    if (auto old = superseded_workflow_id(previous_id, workflow.id)) {
        const std::string old_name = *old + ".toml";
        struct stat old_st {};
        if (::fstatat(dir, old_name.c_str(), &old_st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(old_st.st_mode) &&
            !S_ISDIR(old_st.st_mode))
            ::unlinkat(dir, old_name.c_str(), 0);
    }
    // The parser is given neither scope nor path, so both are put back by hand.
    Workflow saved = std::move(*parsed);
    saved.scope = workflow.scope;
    saved.path = folder / name;
    return saved;
}

void remove_workflow_file(const fs::path& folder, std::string_view id) {
    if (!is_id_text(id, kMaxWorkflowIdBytes) || workflows_folder_is_symlinked(folder)) return;
    auto opened = open_workflows_folder(folder, false);
    if (!opened) return;
    const std::string name = std::string(id) + ".toml";
    struct stat st {};
    // A link in the file's place goes, its target stays.
    if (::fstatat(opened->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        ::unlinkat(opened->fd.get(), name.c_str(), 0);
}

// The trust records are changed before the file is written, so the imported definition never
// stands under an approval given to an earlier file at the same path. An error in either edit ends
// the import with nothing written to the folder.
std::expected<Workflow, std::string> import_workflow(const fs::path& folder, const Workflow& workflow) {
    const fs::path trust = trust_file();
    {
        std::lock_guard guard(workflow_files_lock());
        Workflow keyed;
        keyed.path = folder / (workflow.id + ".toml");
        const std::string key = trust_key(keyed);
        if (auto cleared = clear_workflow_trust(trust, key); !cleared)
            return std::unexpected(fmt::format("Could not clear the old trust for this workflow: {}",
                                               cleared.error().message()));
        if (auto marked = add_first_run_mark(trust, key); !marked)
            return std::unexpected(
                fmt::format("Could not mark this workflow's first run: {}", marked.error().message()));
    }
    // No previous id, so a file the save finds at that name is refused, not replaced.
    return save_workflow_file(folder, workflow, std::nullopt);
}

}  // namespace trelvin::app::workflows
