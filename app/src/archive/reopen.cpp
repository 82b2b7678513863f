/*
 * Brings an archived entry back as a live, active tab. The checks that can refuse come first.
 * Parts of the snapshot that no longer hold are then dropped, and the entry leaves the archive.
 * After that the tab is made, filled from the snapshot, given its old children and conversation,
 * and announced. reopen_saved_chat only finds the right entry by its stored conversation and hands
 * it to reopen_chat_tab.
 */
#include "archive/reopen.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "archive/listing.hpp"
#include "paths/paths.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/rail.hpp"
#include "sessions/remote_target.hpp"
#include "sessions/start.hpp"
#include "workspace/remembered.hpp"

namespace trelvin::app::archive {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& folder) {
    // The error_code form keeps is_directory from throwing: a missing or unreadable path simply
    // gives false.
    std::error_code ec;
    return fs::is_directory(folder, ec);
}

// The tabs the closed tab had opened follow it to its new id, unless a tab
// with the old id is open again (ids are only unique within one run).
asio::awaitable<void> adopt_children(sessions::SessionsManager& manager, const std::string& old_id,
                                     const std::string& new_id) {
    if (old_id == new_id || co_await sessions::find_session(manager, old_id)) co_return;
    for (const sessions::SessionPtr& tab : co_await sessions::list_sessions(manager)) {
        auto state = co_await tab->state.write();
        if (state->parent == old_id) state->parent = new_id;
    }
}

}  // namespace

asio::awaitable<Reopened> reopen_chat_tab(ReopenParts parts, ArchiveEntry entry) {
    sessions::SessionsManager& manager = parts.manager;
    if (entry.archive_kind == ArchiveKind::Worktree) {
        const FolderSet open = co_await open_tab_folders(manager);
        if (open.contains(fs::path(entry.path))) co_return std::unexpected(std::string(kWorktreeInUse));
        if (!is_folder(entry.path)) co_return std::unexpected(std::string(kWorktreeGone));
    }
    sessions::TabSnapshot& s = entry.tab;
    // A lost space does not refuse the reopen; the tab is just made without one. The worktree
    // check above looks at entry.path, not at this field.
    if (s.space && !is_folder(*s.space)) s.space.reset();
    if (s.remote) {
        // The checked form replaces the stored one. A target that no longer passes is dropped.
        auto checked = sessions::check_remote_target(s.remote->host, s.remote->path);
        if (checked)
            s.remote = std::move(*checked);
        else
            s.remote.reset();
    }

    // entry is this coroutine's own copy, so s stays valid once the archived one is erased. The
    // result is ignored: an id the archive does not hold is reopened all the same.
    take_from_archive(parts.archive, entry.id);
    // From here on nothing fails.

    std::optional<std::string> name;
    if (s.agent_name && !co_await sessions::resolve_tab(manager, *s.agent_name)) name = s.agent_name;
    // Held while the tab is made, so that no other new tab takes it first.
    if (name) sessions::reserve_agent_name(manager, *name);
    sessions::SessionPtr tab = co_await sessions::add_tab(manager, s.group, s.space, s.remote, s.title);
    {
        // The block ends the write lock before adopt_children and the read below ask for the same
        // state.
        auto state = co_await tab->state.write();
        state->auto_branch = s.auto_branch;
        state->acp_agent = s.acp_agent ? s.acp_agent : std::optional<std::string>(parts.default_agent);
        state->hosted_prefs = s.hosted_prefs;
        state->opened_level = s.opened_level;
        state->auto_approve = s.auto_approve;
        state->acp_session = s.acp_session;
        state->saved_id = s.store_id;
        state->spend = s.spend;
        if (name) state->agent_name = *name;
        // Zero means the snapshot has no time to give, so the new tab keeps its own.
        if (s.touched != 0) state->touched = s.touched;
        // Only a direct child of the chats folder is taken back: chats/a passes, while chats/a/b
        // has the parent chats/a and is dropped.
        if (s.scratch && s.scratch->parent_path() == paths::data_dir() / "chats") state->scratch = s.scratch;
    }
    // Released only now that the tab's state carries the name, so there is no gap in which another
    // tab could take it.
    if (name) sessions::release_agent_name(manager, *name);

    if (s.id) co_await adopt_children(manager, *s.id, tab->id);
    if (manager.store && s.store_id) co_await sessions::restore_conversation(manager, *tab, *s.store_id);
    co_await sessions::set_active_tab(manager, tab->id);

    std::optional<fs::path> folder;
    {
        auto state = co_await tab->state.read();
        folder = state->space;
    }
    // The remembered workspace is a convenience: failing to keep it is no fault.
    if (folder)
        (void)workspace::save_workspace(*folder);
    else
        (void)workspace::clear_workspace();

    // Read after activation and restoring, so the event and the returned value describe the
    // finished tab.
    sessions::TabInfo info = co_await sessions::tab_info(manager, *tab);
    parts.events.emit(std::string(sessions::kSessionEvent), sessions::tab_info_json(info));
    co_await sessions::save_rail(manager);
    co_return info;
}

asio::awaitable<std::optional<Reopened>> reopen_saved_chat(ReopenParts parts, std::int64_t saved_id) {
    for (ArchiveEntry& entry : archive_entries(parts.archive)) {
        // An entry without a store_id never equals saved_id and is passed over. The entries are
        // copies, so moving one out leaves the archive whole until reopen_chat_tab takes it by id.
        if (entry.tab.store_id != saved_id) continue;
        co_return co_await reopen_chat_tab(std::move(parts), std::move(entry));
    }
    co_return std::nullopt;
}

}  // namespace trelvin::app::archive
