/*
 * Turns the note commands into calls on app::notes, by two routes. Listing, reading, refreshing,
 * searching, links and the graph are coroutines that get the runtime and are awaited directly.
 * Writing, appending, deleting, renaming, linking a mention and finding the index path are plain
 * calls that may block, so each is wrapped in a job for run_blocking. The vault comes with each
 * call that needs it, so no body here keeps a current vault; the runtime and events come from the
 * managed state.
 */
#include "commands/notes_bodies.hpp"

#include <utility>

#include "commands/file_bodies.hpp"
#include "notes/note_files.hpp"
#include "notes/notes_index.hpp"
#include "notes/ollama.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;
namespace notes = app::notes;

asio::awaitable<CommandResult> notes_pick_vault(const AppHandle& app) {
    // Held in a local so that what *chooser refers to lives through the whole wait for the pick.
    auto chooser = window_folder_chooser(app);
    co_return co_await notes::pick_vault(*chooser);
}

asio::awaitable<CommandResult> notes_list(NotesState state, std::string vault) {
    co_return co_await notes::list_notes(*state->runtime, std::move(vault));
}

asio::awaitable<CommandResult> notes_read(NotesState state, std::string vault, std::string path) {
    co_return co_await notes::read_note(*state->runtime, std::move(vault), std::move(path));
}

// File work runs on the blocking pool: a note on a file system that stops
// answering, or a writer waiting for the note's lock, holds a pool thread,
// never an I/O thread.
asio::awaitable<CommandResult> notes_write(NotesState state, std::string vault, std::string path,
                                           std::string content) {
    // The strings are moved into the closure, so the job owns its data and does not reach into
    // this coroutine's frame from a pool thread.
    auto job = [vault = std::move(vault), path = std::move(path),
                content = std::move(content)]() -> CommandResult {
        // The lambda is not mutable, so its captures are const here and are passed on without
        // being moved from.
        return notes::write_note(vault, path, content);
    };
    co_return co_await state->runtime->run_blocking(std::move(job));
}

asio::awaitable<CommandResult> notes_append(NotesState state, std::string vault, std::string path,
                                            std::string line) {
    auto job = [vault = std::move(vault), path = std::move(path), line = std::move(line)]() -> CommandResult {
        return notes::append_note(vault, path, line);
    };
    co_return co_await state->runtime->run_blocking(std::move(job));
}

asio::awaitable<CommandResult> notes_delete(NotesState state, std::string vault, std::string path) {
    auto job = [vault = std::move(vault), path = std::move(path)]() -> CommandResult {
        return notes::delete_note(vault, path);
    };
    co_return co_await state->runtime->run_blocking(std::move(job));
}

asio::awaitable<CommandResult> notes_rename(NotesState state, std::string vault, std::string from,
                                            std::string to) {
    auto job = [vault = std::move(vault), from = std::move(from), to = std::move(to)]() -> CommandResult {
        // Both are plain strings, so swapping them would still compile; from must stay ahead of
        // to.
        return notes::rename_note(vault, from, to);
    };
    co_return co_await state->runtime->run_blocking(std::move(job));
}

asio::awaitable<CommandResult> notes_link_mention(NotesState state, std::string vault, std::string path,
                                                  std::string title) {
    auto job = [vault = std::move(vault), path = std::move(path),
                title = std::move(title)]() -> CommandResult {
        return notes::link_mention(vault, path, title);
    };
    co_return co_await state->runtime->run_blocking(std::move(job));
}

// Opening waits up to the index's busy time-out: on the blocking pool too.
asio::awaitable<CommandResult> notes_db_path(NotesState state, std::string vault) {
    // The notes:: qualifier matters: the bare name would find this two-argument coroutine instead
    // of the blocking function, and the call would not compile.
    auto job = [vault = std::move(vault)]() -> CommandResult { return notes::notes_db_path(vault); };
    co_return co_await state->runtime->run_blocking(std::move(job));
}

asio::awaitable<CommandResult> notes_refresh(NotesState state, std::string vault) {
    // Named, not a temporary inside the co_await: g++ 12 destroys those twice.
    trelvin::notes::SyncModel model;
    co_return co_await notes::refresh_vault(*state->runtime, std::move(vault), state->events,
                                            std::move(model));
}

asio::awaitable<CommandResult> notes_search(NotesState state, std::string vault, std::string query) {
    co_return co_await notes::search_vault(*state->runtime, std::move(vault), std::move(query));
}

asio::awaitable<CommandResult> notes_links(NotesState state, std::string vault, std::string path) {
    // A named local for the same reason as in notes_refresh. It is built anew for each call, so
    // nothing in it carries over from an earlier one.
    trelvin::notes::SyncModel model;
    co_return co_await notes::links_of_note(*state->runtime, std::move(vault), std::move(path), state->events,
                                            std::move(model));
}

asio::awaitable<CommandResult> notes_graph(NotesState state, std::string vault,
                                           std::optional<std::string> center,
                                           std::optional<std::uint64_t> hops) {
    // A center or hops left out goes on as nullopt, so graph_of_vault decides what its absence
    // means.
    co_return co_await notes::graph_of_vault(*state->runtime, std::move(vault), std::move(center), hops);
}

asio::awaitable<CommandResult> ollama_models(std::string base_url) {
    // Needs neither a vault nor the managed state; the base URL is the only input.
    co_return co_await notes::ollama_models(std::move(base_url));
}

asio::awaitable<CommandResult> notes_companion(const AppHandle&, NotesState state, notes::CompanionAsk ask) {
    // Awaited to its end, so the command stays open for as long as the request runs. The shutdown
    // and companion members belong to the managed state, not to this call, so they outlast a
    // single request.
    co_await notes::ask_companion(*state->runtime, std::move(ask), state->events, {}, state->shutdown,
                                  state->companion);
    // An explicit JSON null, so the command has a value to answer with.
    co_return json::ordered_json(nullptr);
}

// The parameters are unnamed because neither is read: true and false get the same null.
asio::awaitable<CommandResult> play_animations(CallingWindow, bool) { co_return json::ordered_json(nullptr); }

asio::awaitable<CommandResult> set_magnification(CallingWindow, bool) {
    co_return json::ordered_json(nullptr);
}

}  // namespace trelvin::desktop
