/*
 * Reads and changes the folder of the active tab and answers the commands built on it. Reading
 * goes through active_tab_folder, which yields nothing for a tab on a remote host. Choosing and
 * closing a workspace both end in set_workspace_folder, which stores the choice on disk, then
 * updates the tab's state, then announces it and saves the rail. Work that touches the disk runs
 * on the blocking pool.
 */
#include "files/folder.hpp"

#include <utility>

#include "sessions/command_helpers.hpp"
#include "sessions/rail.hpp"
#include "util/utf8.hpp"
#include "workspace/remembered.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::app::files {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Three cases give an empty result: no active tab, a remote tab, and a local tab without a folder.
// Callers cannot tell them apart.
asio::awaitable<std::optional<fs::path>> active_tab_folder(sessions::SessionsManager& manager) {
    auto tab = co_await sessions::active_session(manager);
    if (!tab) co_return std::nullopt;
    auto state = co_await tab->state.read();
    if (state->remote) co_return std::nullopt;
    co_return state->space;
}

// `path` is a view that is read after the first co_await, so the caller's text has to live until
// the coroutine is done. The closure then takes its own copy for the pool thread.
asio::awaitable<std::expected<fs::path, std::string>> resolve_workspace_path(
    sessions::SessionsManager& manager, std::string_view path) {
    auto folder = co_await active_tab_folder(manager);
    if (!folder) co_return std::unexpected(std::string(kNoWorkspaceFolder));
    // The resolver looks at the folder: on the blocking pool, so that a
    // folder that stops answering holds no I/O thread.
    auto resolve = [folder = std::move(*folder),
                    path = std::string(path)]() -> std::expected<fs::path, std::string> {
        // Joining "/w" with an empty path gives "/w/", whose filename is empty, so it is cut back
        // to "/w". The root "/" has no relative part and stays as it is.
        auto resolved = workspace::resolve_in_workspace(folder, path);
        if (!resolved) return std::unexpected(resolved.error().message());
        // The empty path is the folder itself, without a trailing slash.
        if (resolved->has_relative_path() && resolved->filename().empty())
            *resolved = resolved->parent_path();
        return std::move(*resolved);
    };
    co_return co_await manager.runtime().run_blocking(std::move(resolve));
}

asio::awaitable<std::expected<void, std::string>> set_workspace_folder(sessions::SessionsManager& manager,
                                                                       events::EventSink& events,
                                                                       std::optional<fs::path> folder) {
    // Remembered first: when that fails, nothing else changes. The file is
    // written (and synced) on the blocking pool.
    auto remember = [folder]() -> std::expected<void, std::string> {
        auto done = folder ? workspace::save_workspace(*folder) : workspace::clear_workspace();
        if (!done) return std::unexpected(done.error().message());
        return {};
    };
    auto remembered = co_await manager.runtime().run_blocking(std::move(remember));
    if (!remembered) co_return std::unexpected(std::move(remembered.error()));

    auto tab = co_await sessions::active_session(manager);
    // Without an active tab the choice is still remembered and the call succeeds; there is no
    // state to change or announce.
    if (!tab) co_return std::expected<void, std::string>{};
    {
        // The braces end this write access before the event and the rail are awaited.
        auto state = co_await tab->state.write();
        // The label must be made before the next line moves `folder` away.
        state->folder = sessions::folder_label(folder);
        state->space = std::move(folder);
    }
    // Sent after the state has changed, so that the event speaks of the new folder.
    co_await sessions::emit_session_event(manager, events, *tab);
    co_await sessions::save_rail(manager);
    co_return std::expected<void, std::string>{};
}

std::string folder_cannot_be_opened(std::string_view reason) {
    return "that folder cannot be opened: " + std::string(reason);
}

asio::awaitable<FileAnswer> workspace_command(sessions::SessionsManager& manager) {
    auto folder = co_await active_tab_folder(manager);
    if (!folder) co_return json::ordered_json(nullptr);
    // A path is raw bytes while JSON text must be UTF-8, so invalid bytes are replaced in the
    // answer.
    co_return json::ordered_json(util::from_utf8_lossy(folder->string()));
}

asio::awaitable<FileAnswer> pick_folder(FolderChooser& chooser) {
    auto choice = co_await chooser.choose_folder_dialog();
    if (!choice) co_return std::unexpected(std::move(choice.error()));
    // The dialog has three outcomes: an error, no choice, which answers null, and a path. This
    // command changes neither the tab nor the remembered workspace.
    if (!*choice) co_return json::ordered_json(nullptr);
    co_return json::ordered_json(std::move(**choice));
}

asio::awaitable<FileAnswer> choose_workspace(sessions::SessionsManager& manager, events::EventSink& events,
                                             FolderChooser& chooser) {
    auto choice = co_await chooser.choose_folder_dialog();
    if (!choice) co_return std::unexpected(std::move(choice.error()));
    if (!*choice) co_return json::ordered_json(nullptr);
    // The path is built from a copy of the chosen text, because the text itself is moved into the
    // answer at the end. When setting the folder fails, the caller gets that error and not the
    // path.
    auto set = co_await set_workspace_folder(manager, events, fs::path(**choice));
    if (!set) co_return std::unexpected(std::move(set.error()));
    co_return json::ordered_json(std::move(**choice));
}

asio::awaitable<FileAnswer> close_workspace(sessions::SessionsManager& manager, events::EventSink& events) {
    // An empty folder takes the same route as a chosen one: the remembered workspace is cleared
    // first, then the tab's.
    auto set = co_await set_workspace_folder(manager, events, std::nullopt);
    if (!set) co_return std::unexpected(std::move(set.error()));
    co_return json::ordered_json(nullptr);
}

}  // namespace trelvin::app::files
