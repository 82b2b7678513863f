/*
 * Carries out the checkpoint commands on top of the checkpoint store, git and file access held
 * beneath a folder. The file commands first go through file_target, which ties an id and a path to
 * a folder and commit, then through top_folder, since git paths start at the repository's top.
 * checkpoint_holds then chooses between two cases: the file existed at the checkpoint, or it
 * appeared later. A restore works on the whole folder and depends on its order: busy check, safety
 * checkpoint, restore, then marking the entry. Failures come back as text for the person.
 */
#include "tabs/checkpoints.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "error/try.hpp"
#include "git/checkpoint_tree.hpp"
#include "git/runner.hpp"
#include "util/utf8.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::app::tabs {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using archive::Checkpoint;
using archive::CheckpointStore;

namespace {

// An I/O error gives the system's own message; other kinds give the CoreError's message.
std::string error_text(const CoreError& e) {
    return e.kind() == CoreError::Kind::Io ? e.io_error().message() : e.message();
}

// Whether an open tab on exactly this folder (as text, byte for byte) is
// working or waiting on an approval.
asio::awaitable<bool> folder_busy(sessions::SessionsManager& manager, const std::string& root) {
    // The state is read under a guard that lasts one round of the loop, so no two tabs are held at
    // once.
    for (const sessions::SessionPtr& tab : co_await sessions::list_sessions(manager)) {
        auto state = co_await tab->state.read();
        // A tab without a folder never matches. Bytes that are not UTF-8 are replaced before the
        // comparison, as `root` is kept as text.
        if (state->space && util::from_utf8_lossy(state->space->native()) == root &&
            sessions::is_busy(state->status))
            co_return true;
    }
    co_return false;
}

// The checkpoint's paths are relative to the repository's top folder, which
// is the folder itself unless the checkpoint was taken of a subfolder.
asio::awaitable<fs::path> top_folder(const std::string& root) {
    auto top = co_await git::repo_root(root);
    co_return top ? fs::path(*top) : fs::path(root);
}

struct FileTarget {
    std::string root;
    std::string commit;
};

// The checkpoint's folder and commit when `path` is one of its files.
asio::awaitable<std::expected<FileTarget, std::string>> file_target(CheckpointStore& store,
                                                                    const std::string& id,
                                                                    const std::string& path) {
    auto found = co_await archive::find_checkpoint(store, id);
    if (!found) co_return std::unexpected(std::string(kCheckpointGone));
    // The path must equal a listed one exactly. This keeps a caller's free choice of path away
    // from the git and file calls that follow.
    if (std::find(found->files.begin(), found->files.end(), path) == found->files.end())
        co_return std::unexpected(std::string(kNotInCheckpoint));
    co_return FileTarget{found->root, found->commit};
}

// "cat-file -e" prints nothing and succeeds only when the object exists, here for example
// "<commit>:src/a.txt". Any failure of git reads as false, so a caller that acts on false must
// first know the commit is readable.
asio::awaitable<bool> checkpoint_holds(const fs::path& top, const std::string& commit,
                                       const std::string& path) {
    std::vector<std::string> args = {"cat-file", "-e", commit + ":" + path};
    auto probe = co_await git::run_git(top, std::move(args));
    co_return probe.has_value();
}

// Removes `rel` beneath `top` without following a link out of it.
std::expected<void, std::string> remove_beneath(const fs::path& top, const std::string& rel) {
    auto dir = workspace::open_folder(top);
    if (!dir) return std::unexpected(error_text(dir.error()));
    const fs::path p(rel);
    const std::string parent = p.parent_path().string();
    // Only the parent is resolved, and the last name is removed relative to it: "src/a.txt" opens
    // "src" and unlinks "a.txt". A link in the last place is itself removed, not its target, and
    // with flags 0 a folder is refused.
    auto parent_fd = workspace::open_beneath(dir->get(), parent, O_PATH | O_DIRECTORY);
    if (!parent_fd) return std::unexpected(error_text(parent_fd.error()));
    if (::unlinkat(parent_fd->get(), p.filename().c_str(), 0) != 0)
        return std::unexpected(os_error_text(errno));
    return {};
}

// Refuses a FIFO, socket or device in the file's place, which git would
// block reading; a missing file or a link is for git to show.
std::expected<void, std::string> diffable(const fs::path& top, const std::string& rel) {
    auto dir = workspace::open_folder(top);
    if (!dir) return std::unexpected(error_text(dir.error()));
    // O_PATH gives a descriptor for fstat without opening the file for reading, so a FIFO cannot
    // block here either.
    auto fd = workspace::open_beneath(dir->get(), rel, O_PATH, 0, workspace::Links::NoFollowLast);
    if (!fd) return {};
    struct stat st {};
    if (::fstat(fd->get(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return std::unexpected(std::string(kNotRegularFile));
    return {};
}

}  // namespace

asio::awaitable<CheckpointAnswer> checkpoints(CheckpointStore& store) {
    json::ordered_json out = json::ordered_json::array();
    for (const Checkpoint& c : co_await archive::list_checkpoints(store))
        out.push_back(archive::checkpoint_json(c));
    co_return out;
}

asio::awaitable<CheckpointAnswer> forget_checkpoint(CheckpointStore& store, std::string id) {
    co_await archive::forget_checkpoints(store, std::move(id));
    // JSON null is the answer of a command that has nothing to report but success.
    co_return nullptr;
}

asio::awaitable<CheckpointAnswer> clear_checkpoints(CheckpointStore& store) {
    // The ids are copied so that the read guard is released before the first checkpoint is
    // forgotten. A checkpoint added after the copy stays.
    std::vector<std::string> ids;
    {
        auto list = co_await store.list.read();
        for (const Checkpoint& c : *list) ids.push_back(c.id);
    }
    for (std::string& id : ids) co_await archive::forget_checkpoints(store, std::move(id));
    co_return nullptr;
}

asio::awaitable<CheckpointAnswer> restore_checkpoint(CheckpointStore& store,
                                                     sessions::SessionsManager& manager, std::string id) {
    // This first look only supplies the folder for the busy check. The checkpoint is looked up
    // again after it, as it may have been forgotten during the wait.
    const auto listed = co_await archive::list_checkpoints(store);
    auto first = std::find_if(listed.begin(), listed.end(), [&](const Checkpoint& c) { return c.id == id; });
    if (first == listed.end()) co_return std::unexpected(std::string(kCheckpointGone));
    if (co_await folder_busy(manager, first->root)) co_return std::unexpected(std::string(kFolderBusy));
    auto found = co_await archive::find_checkpoint(store, id);
    if (!found) co_return std::unexpected(std::string(kCheckpointGone));
    // The rest works from this copy, so the answer at the end carries the changed count from
    // before the restore.
    const Checkpoint cp = std::move(*found);
    std::error_code ec;
    // With `ec` a failed check reads as a missing folder instead of throwing.
    if (!fs::is_directory(cp.root, ec)) co_return std::unexpected(std::string(kFolderGone));

    std::string label = "before restoring \u201c" + cp.label + "\u201d";
    std::optional<fs::path> folder = fs::path(cp.root);
    // Must come before restore_tree, which overwrites the state this checkpoint is there to save.
    auto safety =
        co_await archive::create_checkpoint(store, std::move(folder), cp.session, std::move(label), true);

    auto restored = co_await git::restore_tree(store.runtime, cp.root, cp.commit, store.max_file_bytes);
    if (!restored) co_return std::unexpected(std::move(restored.error()));

    // Runs after the restore, because only then does the folder differ from the safety checkpoint.
    if (safety) co_await archive::checkpoint_changed_files(store, *safety);
    {
        auto list = co_await store.list.write();
        // Searched afresh under the write guard: the list may have changed during the awaits
        // above, and an entry that is gone is simply not marked. The guard ends with the block,
        // before the event goes out.
        auto it = std::find_if(list->begin(), list->end(), [&](const Checkpoint& c) { return c.id == id; });
        if (it != list->end()) it->restored = true;
    }
    archive::emit_checkpoint_event(store);
    co_return cp.changed.value_or(0);
}

asio::awaitable<CheckpointAnswer> checkpoint_file_diff(CheckpointStore& store, std::string id,
                                                       std::string path) {
    if (!co_await archive::find_checkpoint(store, id))
        co_return std::unexpected(std::string(kCheckpointGone));
    auto target_or = co_await file_target(store, id, path);
    auto target = CO_TRY(std::move(target_or));
    const fs::path top = co_await top_folder(target.root);

    if (co_await checkpoint_holds(top, target.commit, path)) {
        // Against an index of the checkpoint's own tree: through the
        // repository's index, a file git does not track reads as deleted.
        git::PrivateIndex index;
        // Fills the private index from the checkpoint's tree. The diff below must be given the
        // same index path, and `index` must live until both runs are done.
        std::vector<std::string> read_args = {"read-tree", target.commit};
        auto read = co_await git::run_git_with_index_file(top, index.path(), std::move(read_args));
        CO_TRY_VOID(std::move(read));
        std::vector<std::string> args = {"diff"};
        for (std::string_view a : git::kNoDiffPrograms) args.emplace_back(a);
        // The "--" keeps a path that starts with a dash from being taken as an option.
        for (std::string a : {target.commit, std::string("--"), path}) args.push_back(std::move(a));
        auto diff = co_await git::run_git_with_index_file(top, index.path(), std::move(args));
        auto text = CO_TRY(std::move(diff));
        co_return text;
    }

    // Has to precede the diff, as git opens the file itself with --no-index.
    CO_TRY_VOID(diffable(top, path));
    git::GitCall call{.folder = top};
    call.args.emplace_back("diff");
    for (std::string_view a : git::kNoDiffPrograms) call.args.emplace_back(a);
    for (std::string a : {std::string("--no-index"), std::string("--"), std::string("/dev/null"), path})
        call.args.push_back(std::move(a));
    // With --no-index git exits with 1 when the two sides differ, which is the usual case here. So
    // the exit status is not tested and the output is taken as it is.
    auto ran = co_await git::git_raw(std::move(call));
    auto out = CO_TRY(std::move(ran));
    co_return util::from_utf8_lossy(out.out);
}

asio::awaitable<CheckpointAnswer> revert_checkpoint_file(CheckpointStore& store, std::string id,
                                                         std::string path) {
    auto target_or = co_await file_target(store, id, path);
    auto target = CO_TRY(std::move(target_or));
    const fs::path top = co_await top_folder(target.root);

    // A missing path and an unreadable commit fail the probe alike; only the
    // first makes removing the file a revert.
    std::vector<std::string> commit_args = {"cat-file", "-e", target.commit + "^{commit}"};
    auto readable = co_await git::run_git(top, std::move(commit_args));
    if (!readable) co_return std::unexpected(std::string(kCommitUnreadable));

    if (!co_await checkpoint_holds(top, target.commit, path)) {
        // The checkpoint did not hold the file, so reverting means removing it. A file that cannot
        // be removed is reported as an error.
        CO_TRY_VOID(remove_beneath(top, path));
        co_return nullptr;
    }
    // cat-file, not show: show also tries "<commit>:<path>" as a file name,
    // which fails once the two together pass the longest name a folder holds.
    git::GitCall call{.folder = top, .args = {"cat-file", "blob", target.commit + ":" + path}};
    auto ran = co_await git::git_raw(std::move(call));
    auto out = CO_TRY(std::move(ran));
    // Here the exit status matters: without this test a failed read would replace the file with
    // whatever output there was.
    if (!out.success) co_return std::unexpected(std::move(out.err));
    auto dir = workspace::open_folder(top);
    if (!dir) co_return std::unexpected(error_text(dir.error()));
    // The blob's bytes go in as git gave them, with no UTF-8 conversion as in the diff, so binary
    // files come back unchanged.
    auto written = workspace::write_beneath(dir->get(), path, out.out);
    if (!written) co_return std::unexpected(error_text(written.error()));
    co_return nullptr;
}

}  // namespace trelvin::app::tabs
