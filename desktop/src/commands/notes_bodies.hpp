#pragma once
// The bodies of the note file rows and the two window preferences: each hands
// its keys to the notes of the application (app/src/notes).
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "ipc/command_binding.hpp"
#include "notes/companion.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using NotesState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> notes_pick_vault(const AppHandle& app);
boost::asio::awaitable<CommandResult> notes_list(NotesState state, std::string vault);
boost::asio::awaitable<CommandResult> notes_read(NotesState state, std::string vault, std::string path);
boost::asio::awaitable<CommandResult> notes_write(NotesState state, std::string vault, std::string path,
                                                  std::string content);
boost::asio::awaitable<CommandResult> notes_append(NotesState state, std::string vault, std::string path,
                                                   std::string line);
boost::asio::awaitable<CommandResult> notes_delete(NotesState state, std::string vault, std::string path);
boost::asio::awaitable<CommandResult> notes_rename(NotesState state, std::string vault, std::string from,
                                                   std::string to);
boost::asio::awaitable<CommandResult> notes_link_mention(NotesState state, std::string vault,
                                                         std::string path, std::string title);
boost::asio::awaitable<CommandResult> notes_db_path(NotesState state, std::string vault);
boost::asio::awaitable<CommandResult> notes_refresh(NotesState state, std::string vault);
boost::asio::awaitable<CommandResult> notes_search(NotesState state, std::string vault, std::string query);
boost::asio::awaitable<CommandResult> notes_links(NotesState state, std::string vault, std::string path);
boost::asio::awaitable<CommandResult> notes_graph(NotesState state, std::string vault,
                                                  std::optional<std::string> center,
                                                  std::optional<std::uint64_t> hops);
boost::asio::awaitable<CommandResult> ollama_models(std::string base_url);
// Resolves null once the request is over, whatever its outcome: the
// outcome goes to the windows as "notes-companion" events.
boost::asio::awaitable<CommandResult> notes_companion(const AppHandle& app, NotesState state,
                                                      app::notes::CompanionAsk ask);

// Neither preference has a switch in this web view: both answer null.
boost::asio::awaitable<CommandResult> play_animations(CallingWindow window, bool on);
boost::asio::awaitable<CommandResult> set_magnification(CallingWindow window, bool on);

}  // namespace trelvin::desktop
