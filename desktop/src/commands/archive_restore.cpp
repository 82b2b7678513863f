/*
 * Ends an archived tab by reopening or deleting it. Both ways of reopening gather the same parts
 * through one helper, then differ in how they find the tab: by archive id or by saved chat id.
 * Deleting removes the archived tab first and its database copies after.
 */
#include "commands/archive_restore.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "archive/delete.hpp"
#include "archive/listing.hpp"
#include "sql_workspace/copy_jobs.hpp"
#include "tabs/agent_list.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;

namespace {

// Takes the state by reference across a wait, so the caller must keep it alive; both callers await
// this at once while holding their own handle.
asio::awaitable<app::archive::ReopenParts> reopen_parts(app::state::AppState& state) {
    std::string agent = co_await app::tabs::default_agent(*state.tabs);
    co_return app::archive::ReopenParts{*state.sessions, *state.services->archive, *state.events,
                                        std::move(agent)};
}

}  // namespace

asio::awaitable<CommandResult> archive_restore_command(const AppHandle&, ArchiveState state, std::string id) {
    auto entry =
        co_await app::archive::find_archived(*state->sessions, *state->services->archive, std::move(id));
    if (!entry) co_return std::unexpected(std::move(entry.error()));
    // Gathered after the lookup, so an unknown id fails before the default agent is asked for.
    auto parts = co_await reopen_parts(*state);
    auto reopened = co_await app::archive::reopen_chat_tab(std::move(parts), std::move(*entry));
    if (!reopened) co_return std::unexpected(std::move(reopened.error()));
    co_return app::sessions::tab_info_json(*reopened);
}

asio::awaitable<CommandResult> archive_delete_command(const AppHandle&, ArchiveState state, std::string id,
                                                      bool force) {
    auto deleted = co_await app::archive::delete_archived(*state->sessions, *state->services->archive,
                                                          std::move(id), force);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    // The copies are found by the path that the deletion returns, so this has to come second. By
    // now the tab is gone, which is why a copy that cannot be dropped gives a warning and not a
    // failed command.
    auto left = co_await app::sql_workspace::drop_session_copies(*state->sql, deleted->path);
    for (const auto& [name, error] : left)
        std::fputs(fmt::format("warning: {} not dropped: {}\n", name, error).c_str(), stderr);
    co_return nullptr;
}

asio::awaitable<std::optional<app::archive::Reopened>> reopen_archived_chat(
    std::shared_ptr<app::state::AppState> state, std::int64_t saved_id) {
    // Without a state there is nothing to search, and the caller gets the same empty answer type
    // as for no reopened tab. The shared pointer is taken by value to keep the state alive through
    // the waits.
    if (!state) co_return std::nullopt;
    auto parts = co_await reopen_parts(*state);
    co_return co_await app::archive::reopen_saved_chat(std::move(parts), saved_id);
}

}  // namespace trelvin::desktop
