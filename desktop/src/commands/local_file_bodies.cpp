/*
 * Serves the rows for local files, images, media, key bindings, the clipboard, dialogs and the
 * window itself. A typical file row passes the window's label and the path to the files subsystem,
 * which answers with content or a checked target; targets then go to hand_to_opener. Blocking work
 * runs on the runtime's blocking pool, while window changes are posted to the main thread by
 * on_windows and awaited. Closures own what they use, because they run on another thread than the
 * coroutine that made them.
 */
#include "commands/local_file_bodies.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

#include "app_control/call_reach.hpp"
#include "assets/scope.hpp"
#include "async/oneshot.hpp"
#include "files/clipboard.hpp"
#include "files/images.hpp"
#include "files/keybindings.hpp"
#include "files/local_files.hpp"
#include "paths/paths.hpp"
#include "platform/dialogs.hpp"
#include "platform/opener.hpp"
#include "platform/path_commands.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"
#include "windows/window_host.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;
namespace files = app::files;
namespace fs = std::filesystem;

namespace {

// Shared by hand_to_opener and open_keybindings, which puts the file's name in front of it.
constexpr std::string_view kNoOpener = "the file manager cannot be reached: no opener";

// The answer of a command that succeeded and has nothing to tell; failures travel on the error
// side instead.
json::ordered_json null_json() { return json::ordered_json(nullptr); }

// Opens or reveals through the opener, off the I/O threads (it talks D-Bus
// and starts programs).
asio::awaitable<CommandResult> hand_to_opener(const AppHandle& app, fs::path path, bool reveal) {
    // Looked up on each call, as it may not be there; the job below keeps its own handle to it.
    auto opener = app.state().get<Opener>();
    if (!opener) co_return std::unexpected(std::string(kNoOpener));
    // The path moves into the job, so the coroutine must not use it afterwards.
    auto job = [opener, path = std::move(path), reveal]() -> std::expected<void, std::string> {
        if (reveal) return opener->reveal_item_in_dir(path);
        auto opened = opener->open_path(path);
        // Only a failed opening gets the path added to its message; a failed reveal is passed on
        // in the opener's own words.
        if (!opened) return std::unexpected("could not open " + path.string() + ": " + opened.error());
        return {};
    };
    auto done = co_await app.runtime().run_blocking(std::move(job));
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return null_json();
}

// Runs `work` on the window host on the main thread and waits for its
// answer.
template <typename T, typename F>
asio::awaitable<WindowAnswer<T>> on_windows(const AppHandle& app, F work) {
    // One answer travels back through this channel, from the main thread to the waiting coroutine.
    auto channel = async::oneshot<WindowAnswer<T>>();
    // Held by a shared pointer because the posted closure is not mutable: a sender captured
    // directly would be const inside it. For the same reason `work` has to be callable as const.
    auto sender = std::make_shared<async::OneshotSender<WindowAnswer<T>>>(std::move(channel.first));
    // The handle is copied into the closure, which may run after the caller's reference has gone.
    app.main_thread().post([app, sender, work = std::move(work)] {
        auto host = window_host(app);
        if (!host) {
            // Even without windows an answer is sent, so the page learns the true cause and not
            // the message for a dropped sender.
            sender->send(std::unexpected(std::string("this build has no windows")));
            return;
        }
        sender->send(work(*host));
    });
    // Suspends without holding a thread, which leaves the main thread free to run the posted work.
    auto answer = co_await channel.second.recv();
    // Empty when the sender went away without sending, as when the posted closure is destroyed
    // before it ran.
    if (!answer) co_return std::unexpected(std::string("the application has ended"));
    co_return std::move(*answer);
}

// Names match whatever their ASCII case, so "X-Name" is found as "x-name"; with duplicates the
// first one wins. The pointer leads into the caller's headers and is good only as long as they
// are; null means there is no such header.
const std::string* header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (util::ascii_iequal(key, name)) return &value;
    return nullptr;
}

}  // namespace

// Files are read and written on the blocking pool: one on a file system
// that stops answering must hold a pool thread, never an I/O thread.
asio::awaitable<CommandResult> read_local_file(CallingWindow window, FilesState state, std::string path) {
    // The label goes along with the path so that the files subsystem can judge the request by the
    // window it came from.
    auto read = [label = std::move(window.label), path = std::move(path)]() -> CommandResult {
        return files::read_local_file(label, path);
    };
    co_return co_await state->runtime->run_blocking(std::move(read));
}

asio::awaitable<CommandResult> write_local_file(CallingWindow window, FilesState state, std::string path,
                                                std::string content) {
    // Takes the content by move, which spares a copy of a large text.
    auto write = [label = std::move(window.label), path = std::move(path),
                  content = std::move(content)]() -> CommandResult {
        return files::write_local_file(label, path, content);
    };
    co_return co_await state->runtime->run_blocking(std::move(write));
}

asio::awaitable<CommandResult> open_local_file(const AppHandle& app, CallingWindow window, FilesState state,
                                               std::string path) {
    auto target = co_await files::open_local_target(*state->sessions, window.label, std::move(path));
    if (!target) co_return std::unexpected(std::move(target.error()));
    // The target itself says whether to open the file or just show it in its folder; moving the
    // path out leaves that flag readable.
    co_return co_await hand_to_opener(app, std::move(target->path), target->reveal);
}

asio::awaitable<CommandResult> reveal_local_file(const AppHandle& app, CallingWindow window,
                                                 std::string path) {
    auto find = [label = std::move(window.label), path = std::move(path)] {
        // Finding the path may touch the disk, so it runs on the pool too, before the opener is
        // asked.
        return files::local_file_path(label, path);
    };
    auto target = co_await app.runtime().run_blocking(std::move(find));
    if (!target) co_return std::unexpected(std::move(target.error()));
    co_return co_await hand_to_opener(app, std::move(*target), true);
}

asio::awaitable<CommandResult> media_src(const AppHandle& app, CallingWindow window, FilesState state,
                                         std::string path, std::optional<std::string> session) {
    // The path is checked first; what follows allows that checked path and not the text the page
    // sent.
    auto video = co_await files::media_source_path(*state->sessions, window.label, std::move(path),
                                                   std::move(session));
    if (!video) co_return std::unexpected(std::move(video.error()));
    auto scope = app.state().get<AssetScope>();
    if (!scope) co_return std::unexpected(std::string("this build serves no local files"));
    // Opens the scope for this one file; a refusal ends the command before the page gets any path.
    if (!scope->allow_file(*video))
        co_return std::unexpected(util::from_utf8_lossy(video->string()) + " cannot be served");
    // A link swapped in between the check and the allowance: both the
    // checked path and what it leads to now stay out.
    auto look_again = [file = *video] { return files::changed_since(file); };
    // An outer value means the file changed; the inner one, if there, is where the path leads now.
    // For a checked /v/a.mp4 that now leads to /w/b.mp4, both are forbidden; with an empty inner
    // value just the first is. The allowance must come before this look, or a change between the
    // two would go unseen.
    if (auto changed = co_await app.runtime().run_blocking(std::move(look_again))) {
        scope->forbid_file(*video);
        if (*changed) scope->forbid_file(**changed);
        co_return std::unexpected(files::changed_while_opening(*video));
    }
    co_return json::ordered_json(util::from_utf8_lossy(video->string()));
}

asio::awaitable<CommandResult> read_workspace_image(FilesState state, std::string path) {
    co_return co_await files::read_workspace_image(*state->sessions, std::move(path));
}

asio::awaitable<CommandResult> read_chat_image(CallingWindow window, FilesState state, std::string path) {
    // Only a call made for an agent is tested against its tab; a window's own call goes straight
    // to the read.
    if (window.agent) {
        auto refused =
            co_await app::app_control::chat_image_refusal(*state->app_control, window.agent->tab_id, path);
        if (refused) co_return std::unexpected(std::move(*refused));
    }
    auto read = [label = std::move(window.label), path = std::move(path)]() -> CommandResult {
        return files::read_chat_image(label, path);
    };
    co_return co_await state->runtime->run_blocking(std::move(read));
}

asio::awaitable<CommandResult> open_chat_image(const AppHandle& app, CallingWindow window, FilesState state,
                                               std::string path) {
    auto target = co_await files::open_chat_image_target(*state->sessions, window.label, std::move(path));
    if (!target) co_return std::unexpected(std::move(target.error()));
    co_return co_await hand_to_opener(app, std::move(target->path), target->reveal);
}

asio::awaitable<CommandResult> reveal_chat_image(const AppHandle& app, CallingWindow window,
                                                 std::string path) {
    // Same steps as for a local file, but with the lookup meant for chat images.
    auto find = [label = std::move(window.label), path = std::move(path)] {
        return files::reveal_chat_image_target(label, path);
    };
    auto target = co_await app.runtime().run_blocking(std::move(find));
    if (!target) co_return std::unexpected(std::move(target.error()));
    co_return co_await hand_to_opener(app, std::move(*target), true);
}

asio::awaitable<CommandResult> share_read_image(CallingWindow window, FilesState state, std::string session,
                                                std::string path) {
    co_return co_await files::share_read_image(*state->sessions, window.label, std::move(session),
                                               std::move(path));
}

asio::awaitable<CommandResult> browser_show(const AppHandle&, std::optional<std::string>) {
    // Refuses whatever it is given, so both parameters stay unnamed.
    co_return std::unexpected(std::string("The preview browser is only in development builds of Trelvin."));
}

// Succeeds without doing anything, so a page may close the browser without knowing whether it was
// ever shown.
asio::awaitable<CommandResult> browser_close() { co_return null_json(); }

asio::awaitable<CommandResult> keybindings() { co_return files::keybindings(paths::config_dir()); }

asio::awaitable<CommandResult> save_keybindings(std::string body) {
    co_return files::save_keybindings(paths::config_dir(), body);
}

asio::awaitable<CommandResult> open_keybindings(const AppHandle& app, std::string defaults) {
    // The file must exist before it can be opened, so it is ensured first; when the opener is
    // missing or fails, the file is still there and the message names it.
    auto file = files::ensure_keybindings_file(paths::config_dir(), defaults);
    if (!file) co_return std::unexpected(std::move(file.error()));
    auto opener = app.state().get<Opener>();
    if (!opener)
        co_return std::unexpected("could not open " + file->string() + ": " + std::string(kNoOpener));
    auto job = [opener, file = *file] { return opener->open_path(file); };
    auto opened = co_await app.runtime().run_blocking(std::move(job));
    if (!opened) co_return std::unexpected("could not open " + file->string() + ": " + opened.error());
    co_return null_json();
}

asio::awaitable<CommandResult> copy_text(std::string text) {
    co_return co_await files::copy_text(std::move(text));
}

asio::awaitable<CommandResult> export_clip(const AppHandle&, RawRequest request) {
    files::ClipRequest clip;
    // Noted from the request's kind, so that the export can tell a JSON body from raw bytes once
    // the body has been moved.
    clip.json_body = request.kind == IpcBody::Kind::Json;
    clip.body = std::move(request.body);
    // Headers that are missing leave the clip's own defaults in place.
    if (const auto* name = header(request.headers, "x-name")) clip.name = *name;
    if (const auto* to = header(request.headers, "x-to")) clip.to = *to;
    // The download folder is resolved here and handed over beside the clip.
    co_return files::export_clip(clip, resolve_directory("download", std::nullopt));
}

asio::awaitable<CommandResult> pick_files(const AppHandle& app) {
    auto service = app.state().get<DialogService>();
    // No dialog service and a dialog without an answer end in the same message, so the page has
    // one case to handle.
    if (!service) co_return std::unexpected(std::string(files::kFileDialogClosed));
    FileDialog dialog;
    dialog.action = FileDialog::Action::Open;
    dialog.multiple = true;
    auto answer = co_await ask_file_dialog(app, std::move(service), std::move(dialog));
    if (!answer) co_return std::unexpected(std::string(files::kFileDialogClosed));
    // The chosen files are read on the pool after the dialog has closed, since they can lie on a
    // slow disk.
    auto read = [chosen = std::move(*answer)] { return files::read_picked_files(chosen); };
    co_return co_await app.runtime().run_blocking(std::move(read));
}

asio::awaitable<CommandResult> set_zoom(const AppHandle& app, CallingWindow window, double factor) {
    // Held between half and double size: 3.0 becomes 2.0, 0.1 becomes 0.5 and 1.25 stays.
    const double clamped = std::clamp(factor, 0.5, 2.0);
    auto work = [label = window.label, clamped](WindowHost& host) { return host.set_zoom(label, clamped); };
    // The type must be written out, as it cannot be deduced from the closure.
    auto done = co_await on_windows<void>(app, std::move(work));
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return null_json();
}

asio::awaitable<CommandResult> toggle_fullscreen(const AppHandle& app, CallingWindow window) {
    // Reading the flag and setting its opposite happen in one task on the main thread, so no other
    // posted work can come between them. A window that is not fullscreen gives false, is set to
    // true and answers true.
    auto work = [label = window.label](WindowHost& host) -> WindowAnswer<bool> {
        auto flags = host.flags(label);
        // If the state cannot be read, nothing is toggled.
        if (!flags) return std::unexpected(std::move(flags.error()));
        const bool next = !flags->fullscreen;
        if (auto set = host.set_fullscreen(label, next); !set) return std::unexpected(std::move(set.error()));
        return next;
    };
    auto now = co_await on_windows<bool>(app, std::move(work));
    if (!now) co_return std::unexpected(std::move(now.error()));
    // Tells the page the state that was set, so it need not keep its own count of toggles.
    co_return json::ordered_json(*now);
}

asio::awaitable<CommandResult> notify(const AppHandle&, FilesState state, std::string title,
                                      std::string body) {
    // Goes through the notices of the state's services and not through the window, which is why
    // the handle is unused.
    auto shown = co_await state->services->notices->notify(std::move(title), std::move(body));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    co_return null_json();
}

}  // namespace trelvin::desktop
