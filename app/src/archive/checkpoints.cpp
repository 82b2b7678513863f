/*
 * Commits a folder's files as a checkpoint and keeps a record of the commit in the store's list.
 * create_checkpoint returns the id that checkpoint_changed_files takes later to compare a fresh
 * snapshot with the commit; that call either fills in the record or drops it through
 * forget_checkpoints. Git calls work on a copy of a record, or on one already taken out of the
 * list, so the list can change while they run and the record is looked up again by id afterwards.
 */
#include "archive/checkpoints.hpp"

#include <algorithm>

#include "git/checkpoint_tree.hpp"
#include "git/runner.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::archive {

namespace asio = boost::asio;
namespace fs = std::filesystem;

json::ordered_json checkpoint_json(const Checkpoint& c) {
    json::ordered_json o = json::ordered_json::object();
    o["id"] = c.id;
    o["session"] = c.session;
    o["label"] = c.label;
    o["root"] = c.root;
    o["commit"] = c.commit;
    o["created_ms"] = c.created_ms;
    // Null means not counted yet. A count of 0 is not stored, since checkpoint_changed_files
    // forgets such a record.
    o["changed"] = json::or_null(c.changed);
    o["files"] = c.files;
    o["restored"] = c.restored;
    o["automatic"] = c.automatic;
    o["left_out"] = c.left_out;
    return o;
}

std::string checkpoint_ref(std::string_view id) {
    std::string ref(kCheckpointRefs);
    ref += id;
    return ref;
}

void emit_checkpoint_event(CheckpointStore& store) {
    store.events().emit(std::string(kCheckpointEvent), nullptr);
}

asio::awaitable<std::optional<std::string>> create_checkpoint(CheckpointStore& store,
                                                              std::optional<fs::path> folder,
                                                              std::string session, std::string text,
                                                              bool automatic) {
    if (!folder) co_return std::nullopt;
    auto snapshot = co_await git::snapshot_tree_within(store.runtime, *folder, store.max_file_bytes);
    if (!snapshot) co_return std::nullopt;
    std::string message = "trelvin checkpoint: " + text;
    auto commit =
        co_await git::commit_snapshot(*folder, std::move(snapshot->tree), std::move(message), store.email);
    if (!commit) co_return std::nullopt;

    // fetch_add gives concurrent calls different numbers: a new store starts with cp_1, then cp_2.
    // A failed snapshot or commit returns before this and uses none.
    std::string id = "cp_" + std::to_string(store.next_id.fetch_add(1));
    // Git can prune a commit that no ref reaches, so the ref is written before the record is
    // listed.
    std::vector<std::string> ref_args = {"update-ref", checkpoint_ref(id), *commit};
    co_await git::run_git(*folder, std::move(ref_args));

    // A negative clock value would wrap to a huge number in the unsigned field, so it is stored as
    // 0 below.
    const std::int64_t now = util::now_ms();
    Checkpoint record{
        .id = id,
        .session = std::move(session),
        .label = util::take_chars(text, kCheckpointLabelChars),
        .root = util::from_utf8_lossy(folder->native()),
        .commit = std::move(*commit),
        .created_ms = now < 0 ? 0 : static_cast<std::uint64_t>(now),
        .changed = std::nullopt,
        .files = {},
        .restored = false,
        .automatic = automatic,
        .left_out = std::move(snapshot->left_out),
    };
    {
        auto list = co_await store.list.write();
        list->push_back(std::move(record));
    }
    emit_checkpoint_event(store);
    co_return id;
}

// `id` is a view, so the caller must keep its text alive until the awaited call ends.
asio::awaitable<std::optional<Checkpoint>> find_checkpoint(CheckpointStore& store, std::string_view id) {
    auto list = co_await store.list.read();
    auto it = std::find_if(list->begin(), list->end(), [&](const Checkpoint& c) { return c.id == id; });
    if (it == list->end()) co_return std::nullopt;
    co_return *it;
}

asio::awaitable<void> checkpoint_changed_files(CheckpointStore& store, std::string id) {
    auto found = co_await find_checkpoint(store, id);
    if (!found) co_return;
    std::vector<std::string> files;
    auto snapshot = co_await git::snapshot_tree_within(store.runtime, found->root, store.max_file_bytes);
    if (snapshot) {
        auto changed = co_await git::changed_paths(found->root, found->commit, snapshot->tree);
        if (changed) files = std::move(*changed);
    }
    if (files.empty()) {
        co_await forget_checkpoints(store, std::move(id));
        co_return;
    }
    {
        auto list = co_await store.list.write();
        // The record may have been forgotten while git ran; then nothing is stored, though the
        // event still goes out.
        auto it = std::find_if(list->begin(), list->end(), [&](const Checkpoint& c) { return c.id == id; });
        if (it != list->end()) {
            it->changed = static_cast<std::uint32_t>(std::min<std::size_t>(files.size(), UINT32_MAX));
            it->files = std::move(files);
        }
    }
    emit_checkpoint_event(store);
}

asio::awaitable<void> forget_checkpoints(CheckpointStore& store, std::string id) {
    std::optional<Checkpoint> removed;
    {
        auto list = co_await store.list.write();
        auto it = std::find_if(list->begin(), list->end(), [&](const Checkpoint& c) { return c.id == id; });
        if (it != list->end()) {
            // Moved out before the erase, because deleting the ref needs the record's id and root
            // after the lock is released.
            removed = std::move(*it);
            list->erase(it);
        }
    }
    if (removed) {
        std::vector<std::string> args = {"update-ref", "-d", checkpoint_ref(removed->id)};
        co_await git::run_git(removed->root, std::move(args));
    }
    emit_checkpoint_event(store);
}

asio::awaitable<std::vector<Checkpoint>> list_checkpoints(CheckpointStore& store) {
    auto list = co_await store.list.read();
    co_return std::vector<Checkpoint>(list->rbegin(), list->rend());
}

}  // namespace trelvin::app::archive
