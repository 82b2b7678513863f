/*
 * Serves the window's calls on folders, workspace files, terminals, remote directories and
 * background jobs by passing parts of the shared AppState to the files layer. Most bodies forward
 * their arguments and the answer; the rest supply what that layer cannot get by itself, such as a
 * folder dialog, the askpass server, saved SSH passwords or the right job table. Services that may
 * be missing are looked up at the time of the call, and their absence becomes an error, a null or
 * an empty substitute.
 */
#include "commands/file_bodies.hpp"

#include <filesystem>
#include <utility>

#include "calls/background_job.hpp"
#include "files/background_jobs.hpp"
#include "files/file_ops.hpp"
#include "files/file_text.hpp"
#include "files/remote_dirs.hpp"
#include "files/terminal.hpp"
#include "files/tree.hpp"
#include "platform/dialogs.hpp"
#include "platform/opener.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;
namespace files = app::files;

namespace {

// Lets the files layer ask for a folder without knowing about windows. An answer has three forms:
// an error, an empty optional when nothing was chosen, or an absolute path.
class WindowFolderChooser final : public files::FolderChooser {
public:
    explicit WindowFolderChooser(AppHandle app) : app_(std::move(app)) {}

    asio::awaitable<files::FolderChoice> choose_folder_dialog() override {
        // Looked up on each call and not in the constructor, so a chooser can be built before the
        // dialog service is there.
        auto service = app_.state().get<DialogService>();
        // No dialog plugin: the picker can never answer.
        if (!service) co_return std::unexpected(std::string(files::kFolderDialogClosed));
        FileDialog dialog;
        dialog.action = FileDialog::Action::Open;
        dialog.directory = true;
        auto answer = co_await ask_file_dialog(app_, std::move(service), std::move(dialog));
        // The dialog's own error is replaced by the same text as for a missing service, so callers
        // have one failure to recognise.
        if (!answer) co_return std::unexpected(std::string(files::kFolderDialogClosed));
        // An empty list is a cancelled dialog, not a failure. It must be caught before front(),
        // which is undefined on an empty container.
        if (answer->empty()) co_return std::optional<std::string>();
        std::string chosen = std::move(answer->front());
        // A relative path would depend on the process's working directory. An answer of docs/a is
        // refused with the detail "not a local path: docs/a", while /srv/docs is passed on.
        if (!std::filesystem::path(chosen).is_absolute())
            co_return std::unexpected(files::folder_cannot_be_opened("not a local path: " + chosen));
        co_return std::optional<std::string>(std::move(chosen));
    }

private:
    // An own copy of the handle, so the chooser does not depend on the reference it was made from.
    AppHandle app_;
};

}  // namespace

std::unique_ptr<files::FolderChooser> window_folder_chooser(const AppHandle& app) {
    return std::make_unique<WindowFolderChooser>(app);
}

asio::awaitable<CommandResult> workspace_folder(FilesState state) {
    co_return co_await files::workspace_command(*state->sessions);
}

// The chooser is a local of this coroutine, so the reference given to the files layer holds until
// the dialog is answered.
asio::awaitable<CommandResult> pick_folder(const AppHandle& app) {
    auto chooser = window_folder_chooser(app);
    co_return co_await files::pick_folder(*chooser);
}

asio::awaitable<CommandResult> choose_workspace(const AppHandle& app, FilesState state) {
    auto chooser = window_folder_chooser(app);
    co_return co_await files::choose_workspace(*state->sessions, *state->events, *chooser);
}

asio::awaitable<CommandResult> close_workspace(const AppHandle&, FilesState state) {
    co_return co_await files::close_workspace(*state->sessions, *state->events);
}

namespace {

// Shared by both listings, which differ only in show_hidden. The askpass lambda keeps its own tabs
// handle and asks for the server when it is called, giving null if there are no tabs.
asio::awaitable<CommandResult> listing(FilesState state, bool show_hidden) {
    auto tabs = state->tabs;
    auto askpass = [tabs] { return tabs ? tabs->askpass_server() : nullptr; };
    co_return co_await files::list_files(*state->sessions, state->secrets, std::move(askpass), show_hidden);
}

}  // namespace

// Not a coroutine: it returns the awaitable of listing, whose frame owns the moved state, so
// nothing dangles when this function returns.
asio::awaitable<CommandResult> list_files(FilesState state) { return listing(std::move(state), false); }

asio::awaitable<CommandResult> list_hidden_files(FilesState state) { return listing(std::move(state), true); }

asio::awaitable<CommandResult> read_workspace_file(FilesState state, std::string path) {
    co_return co_await files::read_workspace_file(*state->sessions, std::move(path));
}

asio::awaitable<CommandResult> write_workspace_file(FilesState state, std::string path, std::string content) {
    co_return co_await files::write_workspace_file(*state->sessions, std::move(path), std::move(content));
}

asio::awaitable<CommandResult> workspace_file_diff(FilesState state, std::string path) {
    co_return co_await files::workspace_file_diff(*state->sessions, std::move(path));
}

asio::awaitable<CommandResult> create_workspace_file(FilesState state, std::string path) {
    co_return co_await files::create_workspace_file(*state->sessions, std::move(path));
}

asio::awaitable<CommandResult> create_workspace_dir(FilesState state, std::string path) {
    co_return co_await files::create_workspace_dir(*state->sessions, std::move(path));
}

asio::awaitable<CommandResult> discard_new_workspace_path(FilesState state, std::string path) {
    co_return co_await files::discard_new_workspace_path(*state->sessions, std::move(path));
}

asio::awaitable<CommandResult> rename_workspace_path(FilesState state, std::string from, std::string to) {
    co_return co_await files::rename_workspace_path(*state->sessions, std::move(from), std::move(to));
}

asio::awaitable<CommandResult> duplicate_workspace_path(FilesState state, std::string path) {
    co_return co_await files::duplicate_workspace_path(*state->sessions, std::move(path));
}

asio::awaitable<CommandResult> trash_workspace_path(FilesState state, std::string path) {
    co_return co_await files::trash_workspace_path(*state->sessions, std::move(path));
}

// Shows a workspace path in the file manager. The path is resolved first, so a bad path is
// reported as such even where there is no opener.
asio::awaitable<CommandResult> reveal_workspace_path(const AppHandle& app, FilesState state,
                                                     std::string path) {
    auto target = co_await files::reveal_target(*state->sessions, std::move(path));
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto opener = app.state().get<Opener>();
    if (!opener) co_return std::unexpected(std::string("the file manager cannot be reached: no opener"));
    // The opener talks D-Bus and starts programs: off the I/O threads.
    auto reveal = [opener, full = std::move(*target)] { return opener->reveal_item_in_dir(full); };
    // The job owns the opener handle and the full path. Its failure is passed on, so null means
    // that the opener reported success.
    auto revealed = co_await app.runtime().run_blocking(std::move(reveal));
    if (!revealed) co_return std::unexpected(std::move(revealed.error()));
    co_return json::ordered_json(nullptr);
}

namespace {

// Gathers what a terminal needs from the application: an executor, the events, the shutdown signal
// and a late lookup of the askpass server.
files::TerminalWiring terminal_wiring(const app::state::AppState& state) {
    auto tabs = state.tabs;
    auto askpass = [tabs] { return tabs ? tabs->askpass_server() : nullptr; };
    return files::TerminalWiring{state.runtime->executor(), state.events, state.shutdown, std::move(askpass)};
}

}  // namespace

asio::awaitable<CommandResult> term_open(const AppHandle&, FilesState state,
                                         std::optional<std::string> session) {
    auto tabs = state->tabs;
    // A coroutine lambda reads its captures from the lambda object, not from its own frame, so
    // that object must outlive the calls to it. Keeping it in a local holds it until term_open has
    // finished. Without tabs it reports that no password is saved.
    files::SavedPassword saved = [tabs](std::string host) -> asio::awaitable<std::optional<std::string>> {
        if (!tabs) co_return std::nullopt;
        co_return co_await tabs->ssh_password(std::move(host));
    };
    co_return co_await files::term_open(*state->sessions, *state->terminals, terminal_wiring(*state), saved,
                                        std::move(session));
}

asio::awaitable<CommandResult> term_write(FilesState state, std::uint64_t id, std::string data) {
    co_return co_await files::term_write(*state->terminals, id, std::move(data));
}

// Answered without awaiting, unlike term_write. The 16-bit sizes cannot carry more than 65535
// columns or rows.
asio::awaitable<CommandResult> term_resize(FilesState state, std::uint64_t id, std::uint16_t cols,
                                           std::uint16_t rows) {
    co_return files::term_resize(*state->terminals, id, cols, rows);
}

asio::awaitable<CommandResult> term_ack(FilesState state, std::uint64_t id, std::uint64_t count) {
    co_return files::term_ack(*state->terminals, id, count);
}

asio::awaitable<CommandResult> term_close(FilesState state, std::uint64_t id) {
    co_return files::term_close(*state->terminals, state->runtime->executor(), id);
}

// An absent path or password is passed on as absent, so the files layer can tell it from an empty
// string.
asio::awaitable<CommandResult> remote_dirs(FilesState state, std::string host,
                                           std::optional<std::string> path,
                                           std::optional<std::string> password) {
    auto tabs = state->tabs;
    auto askpass = [tabs] { return tabs ? tabs->askpass_server() : nullptr; };
    co_return co_await files::remote_dirs(*state->runtime, state->secrets, std::move(askpass),
                                          std::move(host), std::move(path), std::move(password));
}

namespace {

// The condition covers both tests: only a host application that has a job table supplies its own,
// otherwise the process-wide one is used. The result is a reference, so it must not be kept beyond
// the state.
process::JobTable& job_table_of(const app::state::AppState& state) {
    return state.host_app && state.host_app->jobs ? *state.host_app->jobs : process::job_table();
}

}  // namespace

asio::awaitable<CommandResult> background_jobs(FilesState state) {
    auto tasks = state->host_app ? state->host_app->hosted_agents : nullptr;
    // Without hosted agents a fresh, empty set is used, so the reference below is valid and the
    // listing still covers the job table.
    if (!tasks) tasks = std::make_shared<app::sessions::HostedAgents>();
    auto rows = co_await files::background_jobs(*state->runtime, job_table_of(*state), *tasks);
    // Created as an array so that no jobs gives [] and not null.
    json::ordered_json out = json::ordered_json::array();
    for (const auto& row : rows) out.push_back(files::to_json(row));
    co_return out;
}

// Picks the job table and the hosted agents by the same rules as background_jobs, so an id from
// that listing is looked up where it came from.
asio::awaitable<CommandResult> stop_job(FilesState state, std::uint32_t id) {
    auto tasks = state->host_app ? state->host_app->hosted_agents : nullptr;
    if (!tasks) tasks = std::make_shared<app::sessions::HostedAgents>();
    co_return co_await files::stop_job(*state->sessions, job_table_of(*state), *tasks, id);
}

asio::awaitable<CommandResult> stop_app_job(std::uint64_t id) {
    (void)calls::stop_background_job(id);
    // Null is the answer whatever the stop returned, so an id with nothing left to stop is not
    // reported as an error.
    co_return json::ordered_json(nullptr);
}

}  // namespace trelvin::desktop
