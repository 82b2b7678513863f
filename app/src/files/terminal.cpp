/*
 * Runs shells, local or over ssh, on pseudo-terminals and streams their output to the page as
 * events. For each terminal a reader coroutine queues raw bytes in a shared TerminalOutput and an
 * emitter coroutine turns them into text events. Flow is held back from the page down: with too
 * much unacknowledged the emitter waits, the queue grows, the reader stops reading, and in the end
 * the program writing to the terminal blocks. The registry maps ids to entries, which writes,
 * resizes and acknowledgements look up. An entry stays there after the exit event, until the
 * terminal is closed.
 */
#include "files/terminal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <signal.h>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "async/mutex.hpp"
#include "async/notifier.hpp"
#include "async/spawn.hpp"
#include "process/child.hpp"
#include "process/fd.hpp"
#include "process/utf8_carry.hpp"
#include "sessions/session.hpp"
#include "ssh/askpass.hpp"
#include "ssh/multiplex.hpp"
#include "ssh/quote.hpp"
#include "util/login_shell.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::files {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// What the reader has read and the emitter not yet taken, and what the page
// has not yet acknowledged of what was sent.
struct TerminalOutput {
    std::mutex mutex;  // "terminal output"; taken alone, for queue operations only
    std::deque<std::string> chunks;
    // Bytes in `chunks`, changed together with it under the mutex.
    std::size_t waiting = 0;
    // Set after the reader's last chunk is queued, so `ended` with an empty queue means that
    // nothing more will come.
    bool ended = false;
    // In UTF-16 units, the page's own count, whereas `waiting` is in bytes.
    std::size_t unacked = 0;
    std::uint64_t acks = 0;  // counts acknowledgements, so a wait can tell one came
    // The page let go of the terminal: what is still read goes nowhere.
    bool closed = false;
    async::Notifier changed;  // a chunk arrived, or the output ended
    async::Notifier drained;  // the emitter took what was waiting
    async::Notifier acked;    // an acknowledgement came, or the terminal was closed

    bool has_news() {
        std::lock_guard lock(mutex);
        return !chunks.empty() || ended;
    }
    bool is_ended() {
        std::lock_guard lock(mutex);
        return ended;
    }
    std::size_t backlog() {
        std::lock_guard lock(mutex);
        return waiting;
    }
    void ack(std::uint64_t count) {
        {
            std::lock_guard lock(mutex);
            // Cut to what is outstanding, as the unsigned value would wrap below 0: with 100
            // outstanding, a count of 150 leaves 0. Such a count can come when until_room has
            // reset the window and late acknowledgements follow.
            unacked -= static_cast<std::size_t>(std::min<std::uint64_t>(count, unacked));
            ++acks;
        }
        acked.notify_all();
    }
    // Final: nothing sets `closed` back. It wakes an emitter that waits for room, which from then
    // on empties the queue without sending, so the reader is not held up.
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        acked.notify_all();
    }
};

}  // namespace

// Shared, so that an operation which has found the entry keeps it alive when the terminal is
// closed meanwhile. `writer` and `master` are separate descriptors of one terminal; the reader's
// is a third, which the entry does not own.
struct TerminalEntry {
    // Keeps one write whole against another.
    async::Mutex write_lock;
    asio::posix::stream_descriptor writer;
    util::UniqueFd master;  // for resizing
    std::shared_ptr<process::Child> child;
    // Withdrawn with the terminal, so ssh's helper can fetch the password
    // only while it runs.
    std::optional<ssh::AskpassTicket> ticket;
    std::shared_ptr<TerminalOutput> output = std::make_shared<TerminalOutput>();

    explicit TerminalEntry(const asio::any_io_executor& ex) : writer(ex) {}
};

namespace {

std::string failure_text(const CoreError& error) {
    return error.kind() == CoreError::Kind::Io ? error.io_error().message() : error.message();
}

std::string failure_text(const boost::system::error_code& ec) { return os_error_text(ec.value()); }

// Ends at the end of file or at the first error: the master answers EIO once
// every process holding the terminal has gone. EINTR is retried by Asio.
asio::awaitable<void> read_terminal(asio::posix::stream_descriptor stream,
                                    std::shared_ptr<TerminalOutput> out) {
    std::vector<char> buf(kTerminalReadSize);
    for (;;) {
        for (;;) {
            // Listening comes before the look at the backlog: the other way round, a drain between
            // the two would go unnoticed and the reader could sleep on. As the limit is checked
            // before the read, one chunk of up to kTerminalReadSize bytes can go past it.
            auto registration = out->drained.listen();
            if (out->backlog() <= kTerminalBacklogLimit) break;
            co_await registration.wait();
        }
        auto [ec, n] =
            co_await stream.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        if (n > 0) {
            {
                std::lock_guard lock(out->mutex);
                out->chunks.emplace_back(buf.data(), n);
                out->waiting += n;
            }
            out->changed.notify_all();
        }
        if (ec || n == 0) break;
    }
}

asio::awaitable<void> until_news(std::shared_ptr<TerminalOutput> out) {
    for (;;) {
        // Listen first and look second, as in read_terminal, so that a chunk queued in between
        // still wakes the wait.
        auto registration = out->changed.listen();
        if (out->has_news()) co_return;
        co_await registration.wait();
    }
}

// Cuts the batching wait short when the output ends. A new chunk wakes it as well, but it goes
// back to waiting, so that chunks are gathered.
asio::awaitable<void> until_ended(std::shared_ptr<TerminalOutput> out) {
    for (;;) {
        auto registration = out->changed.listen();
        if (out->is_ended()) co_return;
        co_await registration.wait();
    }
}

// The length of valid UTF-8 `text` in UTF-16 units: what the page counts.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Only lead bytes count: 2 for a four-byte character, which UTF-16 writes as a surrogate
        // pair, and 1 for the others. "é", "€" and U+1F600 are 2 + 3 + 4 = 9 bytes and make 1 + 1
        // + 2 = 4 units.
        if (!util::is_utf8_continuation(c)) units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Returns once the window has room or the page has let go. A page silent for
// `patience` while the window is full has gone: the window starts again.
asio::awaitable<void> until_room(std::shared_ptr<TerminalOutput> out, std::chrono::milliseconds patience) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        auto registration = out->acked.listen();
        std::uint64_t acks = 0;
        {
            std::lock_guard lock(out->mutex);
            if (out->closed || out->unacked < kTerminalAckWindow) co_return;
            // Remembered to tell real silence from an acknowledgement that came just as the timer
            // ran out: if the count has moved, the loop looks again and does not reset the window.
            // Even an acknowledgement too small to make room starts the patience anew.
            acks = out->acks;
        }
        timer.expires_after(patience);
        auto woke = co_await (registration.wait() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (woke.index() == 1) {
            std::lock_guard lock(out->mutex);
            if (out->acks == acks) {
                out->unacked = 0;
                co_return;
            }
        }
    }
}

// The first output after a quiet spell goes out at once; what follows within
// 16 ms of an event is gathered into the next one, as far as the window has
// room. A character cut by a read waits for its remaining bytes; bytes still
// incomplete at the end are dropped, and so is what is read once the page has
// closed the terminal.
asio::awaitable<void> emit_terminal(std::shared_ptr<TerminalOutput> out,
                                    std::shared_ptr<events::EventSink> events, std::uint64_t id,
                                    std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    process::Utf8Carry carry;
    // Already due, so the first output does not wait.
    auto deadline = Clock::now();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        co_await until_news(out);
        // If the last event went out at 0 ms and a chunk comes at 5 ms, the wait lasts until 16 ms
        // and the next event takes what has come by then. Arriving chunks do not move the
        // deadline, so steady output cannot put it off.
        if (Clock::now() < deadline) {
            timer.expires_at(deadline);
            co_await (until_ended(out) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        }
        // After the batching wait, so what arrives while the window is full is gathered too. The
        // exit event also passes here: a full window holds it back until there is room, a close,
        // or the patience runs out.
        co_await until_room(out, patience);
        std::deque<std::string> taken;
        bool end = false, closed = false;
        {
            std::lock_guard lock(out->mutex);
            closed = out->closed;
            // Bytes are never fewer than the page's units, so this keeps
            // within the window but for the last chunk's overshoot.
            const std::size_t room = kTerminalAckWindow - std::min(out->unacked, kTerminalAckWindow);
            std::size_t bytes = 0;
            while (!out->chunks.empty() && (closed || bytes < room)) {
                bytes += out->chunks.front().size();
                taken.push_back(std::move(out->chunks.front()));
                out->chunks.pop_front();
            }
            out->waiting -= bytes;
            // Judged under the same lock as the taking. Chunks left behind for lack of room keep
            // the loop going, so the exit event cannot overtake output.
            end = out->ended && out->chunks.empty();
        }
        out->drained.notify_all();
        std::string text;
        if (!closed)
            for (const std::string& chunk : taken) text += carry.feed(chunk);
        taken.clear();
        // Bytes may have been taken and the text still be empty, when they are only the start of a
        // character. Then nothing is sent and the deadline stays as it was.
        if (!text.empty()) {
            {
                std::lock_guard lock(out->mutex);
                // Counted before the event goes out: an acknowledgement that arrived ahead of the
                // count would be cut to what was outstanding before, and the window would stay
                // partly filled.
                out->unacked += utf16_length(text);
            }
            events->emit(std::string(kTermOutputEvent),
                         json::ordered_json{{"id", id}, {"data", std::move(text)}});
            deadline = Clock::now() + kTerminalBatch;
        }
        if (end) break;
    }
    // Sent after a close as well, but not when the shutdown ends emitter_task first.
    events->emit(std::string(kTermExitEvent), json::ordered_json{{"id", id}});
}

// Ends with the reading or with the shutdown, whichever comes first, and the other is cancelled.
// The stream was moved in, so the reader's descriptor lives as long as the reading and not as long
// as the entry.
asio::awaitable<void> reader_task(asio::posix::stream_descriptor stream, std::shared_ptr<TerminalOutput> out,
                                  std::shared_ptr<CancelToken> shutdown) {
    co_await (read_terminal(std::move(stream), out) || shutdown->cancelled());
}

asio::awaitable<void> emitter_task(std::shared_ptr<TerminalOutput> out,
                                   std::shared_ptr<events::EventSink> events, std::uint64_t id,
                                   std::chrono::milliseconds patience,
                                   std::shared_ptr<CancelToken> shutdown) {
    co_await (emit_terminal(std::move(out), std::move(events), id, patience) || shutdown->cancelled());
}

// `child` is taken by value, so it outlives the registry entry while the hang-up runs.
asio::awaitable<void> end_child(std::shared_ptr<process::Child> child, std::chrono::milliseconds grace) {
    (void)co_await child->async_hang_up(grace);
}

}  // namespace

std::uint64_t TerminalRegistry::insert(std::shared_ptr<TerminalEntry> entry) {
    // fetch_add gives the value before the addition, so a counter at 4 makes id 5. An id is not
    // handed out again after a close, so a late write or acknowledgement finds nothing rather than
    // another terminal.
    std::uint64_t id = counter_.fetch_add(1) + 1;
    std::lock_guard lock(mutex_);
    entries_.emplace(id, std::move(entry));
    return id;
}

std::shared_ptr<TerminalEntry> TerminalRegistry::find(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second;
}

// Finding and removing share one lock, so of two closes at the same time one gets the entry and
// the other nullptr.
std::shared_ptr<TerminalEntry> TerminalRegistry::take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    auto entry = std::move(it->second);
    entries_.erase(it);
    return entry;
}

std::map<std::uint64_t, std::shared_ptr<TerminalEntry>> TerminalRegistry::take_all() {
    std::lock_guard lock(mutex_);
    // The entries leave the map in one step, and the caller waits for them and destroys them
    // outside the lock.
    return std::exchange(entries_, {});
}

// Builds the command without starting it. Locally it is the login shell, started in `folder` when
// there is one. For a remote, `folder` is a path on the host and goes into the remote command, not
// into `cwd`, which belongs to the ssh process here.
process::Command terminal_command(const std::optional<std::string>& folder,
                                  const std::optional<TerminalRemote>& remote, bool with_askpass,
                                  process::Environment env) {
    process::Command cmd;
    env.set("TERM", "xterm-256color");
    cmd.env = std::move(env);
    if (!remote) {
        cmd.program = util::login_shell();
        cmd.args = {"-l"};
        if (folder) cmd.cwd = *folder;
        return cmd;
    }
    cmd.program = "ssh";
    // Given a command to run, ssh asks for no terminal on the host by itself; "-t" makes it do so,
    // which the shell started after "cd" needs.
    cmd.args = {"-t", "-o", "StrictHostKeyChecking=accept-new"};
    for (std::string& a : ssh::ssh_multiplex_args()) cmd.args.push_back(std::move(a));
    if (!with_askpass) cmd.args.insert(cmd.args.end(), {"-o", "BatchMode=yes"});
    // "--" ends the options, so a host that begins with "-" is not read as one.
    cmd.args.insert(cmd.args.end(), {"--", remote->host});
    // With "&&" no shell starts in the wrong place: if "cd" fails, the remote command ends and the
    // terminal with it. Without a folder, ssh starts the host's login shell itself.
    if (folder) cmd.args.push_back("cd " + ssh::shell_quote(*folder) + " && exec \"$SHELL\" -l");
    return cmd;
}

std::expected<std::uint64_t, std::string> open_terminal_command(TerminalRegistry& registry,
                                                                const TerminalWiring& wiring,
                                                                process::Command command,
                                                                std::optional<ssh::AskpassTicket> ticket) {
    using Out = std::expected<std::uint64_t, std::string>;
    command.pty = kTerminalStartSize;
    auto child = process::Child::spawn(command);
    if (!child) return Out(std::unexpect, failure_text(child.error()));
    auto entry = std::make_shared<TerminalEntry>(wiring.executor);
    // Taken out before the child is moved from on the next line.
    entry->master = child->take_pty();
    entry->child = std::make_shared<process::Child>(std::move(*child));
    entry->ticket = std::move(ticket);
    // O_NONBLOCK belongs to the open file description, which duplicates share, so setting it once
    // covers the reader's and the writer's descriptors below.
    if (auto nb = process::set_nonblocking(entry->master.get()); !nb)
        return Out(std::unexpect, failure_text(nb.error()));
    auto reading = process::duplicate_fd(entry->master.get());
    if (!reading) return Out(std::unexpect, failure_text(reading.error()));
    auto writing = process::duplicate_fd(entry->master.get());
    if (!writing) return Out(std::unexpect, failure_text(writing.error()));
    asio::posix::stream_descriptor reader(wiring.executor);
    boost::system::error_code ec;
    reader.assign(reading->get(), ec);
    if (ec) return Out(std::unexpect, failure_text(ec));
    // The stream owns the descriptor once assign has succeeded, and only then does the UniqueFd
    // let go. Released earlier, a failed assign would leak it; not released, it would be closed
    // twice.
    reading->release();
    entry->writer.assign(writing->get(), ec);
    if (ec) return Out(std::unexpect, failure_text(ec));
    writing->release();

    auto out = entry->output;
    // Inserted before the coroutines start, as the emitter puts the id into its events. They hold
    // the output and not the entry, so a close can destroy the entry while they still run.
    const std::uint64_t id = registry.insert(entry);
    // The callback marks the end only when the reader is done, then wakes the emitter, which sends
    // what is left and the exit event.
    async::spawn_reported(wiring.executor, reader_task(std::move(reader), out, wiring.shutdown),
                          "a terminal reader", [out] {
                              {
                                  std::lock_guard lock(out->mutex);
                                  out->ended = true;
                              }
                              out->changed.notify_all();
                          });
    async::spawn_reported(wiring.executor,
                          emitter_task(out, wiring.events, id, registry.ack_patience(), wiring.shutdown),
                          "a terminal emitter");
    return id;
}

std::expected<std::uint64_t, std::string> open_terminal(TerminalRegistry& registry,
                                                        const TerminalWiring& wiring,
                                                        std::optional<std::string> folder,
                                                        std::optional<TerminalRemote> remote) {
    std::optional<ssh::AskpassTicket> ticket;
    if (remote && remote->password) {
        // The password reaches ssh through this program's own helper, never
        // through the environment, where /proc/<pid>/environ shows it.
        if (auto server = wiring.askpass ? wiring.askpass() : nullptr)
            ticket = server->issue(*remote->password);
    }
    // No password, no askpass source and no server all lead to no ticket. The command then gets
    // BatchMode=yes, so ssh does not ask for a password, and one that was given goes unused.
    auto command = terminal_command(folder, remote, ticket.has_value(), process::Environment::current());
    if (ticket)
        for (auto& [name, value] : ssh::askpass_env(*ticket)) command.env.set(name, value);
    return open_terminal_command(registry, wiring, std::move(command), std::move(ticket));
}

asio::awaitable<std::expected<void, std::string>> write_terminal(TerminalRegistry& registry, std::uint64_t id,
                                                                 std::string bytes) {
    auto entry = registry.find(id);
    if (!entry) co_return std::unexpected(std::string(kTerminalClosed));
    // One async_write may take several partial writes with suspensions between them, and without
    // the lock another write's bytes could land in the middle of a pasted text or an escape
    // sequence. The guard lasts until the return, and `entry` keeps the writer alive if the
    // terminal is closed meanwhile.
    auto guard = co_await entry->write_lock.lock();
    auto [ec, n] =
        co_await asio::async_write(entry->writer, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(failure_text(ec));
    co_return std::expected<void, std::string>();
}

std::expected<void, std::string> resize_terminal(TerminalRegistry& registry, std::uint64_t id,
                                                 std::uint16_t cols, std::uint16_t rows) {
    auto entry = registry.find(id);
    if (!entry) return std::unexpected(std::string(kTerminalClosed));
    // PtySize takes the rows first, the other way round from the parameters: 80 columns and 24
    // rows make PtySize{24, 80}.
    auto resized = process::resize_pty(entry->master.get(), process::PtySize{rows, cols});
    if (!resized) return std::unexpected(failure_text(resized.error()));
    return {};
}

// An unknown id is passed over, since acknowledgements may still be on their way when the terminal
// is closed.
void ack_terminal(TerminalRegistry& registry, std::uint64_t id, std::uint64_t count) {
    if (auto entry = registry.find(id)) entry->output->ack(count);
}

void close_terminal(TerminalRegistry& registry, const asio::any_io_executor& executor, std::uint64_t id) {
    // Out of the registry first, so that later writes and resizes answer that the terminal is
    // closed and a second close does nothing.
    auto entry = registry.take(id);
    if (!entry) return;
    // Nobody draws it any more: its output no longer waits for the page.
    entry->output->close();
    async::spawn_reported(executor, end_child(entry->child, registry.close_grace()), "closing a terminal");
    // The writer and the master go now (or when a write in flight ends); the
    // reader keeps its own handle until the processes are gone.
}

asio::awaitable<void> close_every_terminal(TerminalRegistry& registry) {
    auto entries = registry.take_all();
    // All hang up at once, so a slow one does not hold up the others' grace.
    for (auto& [id, entry] : entries) (void)entry->child->signal(SIGHUP);
    // The waits run one after another, but each child was signalled in the loop above and has been
    // ending since then.
    for (auto& [id, entry] : entries) co_await end_child(entry->child, registry.close_grace());
}

asio::awaitable<std::expected<json::ordered_json, std::string>> term_open(
    sessions::SessionsManager& manager, TerminalRegistry& registry, const TerminalWiring& wiring,
    const SavedPassword& saved_password, std::optional<std::string> session) {
    // No co_await inside ?: or straight into an assignment: g++ 12
    // miscompiles both.
    sessions::SessionPtr tab;
    // An id without an open tab leaves `tab` null, as does having no active tab. The terminal is
    // then a local one with no folder set.
    if (session) {
        auto found = co_await sessions::find_session(manager, *session);
        tab = std::move(found);
    } else {
        auto active = co_await sessions::active_session(manager);
        tab = std::move(active);
    }
    std::optional<std::string> folder;
    std::optional<sessions::RemoteSpace> remote;
    if (tab) {
        // Folder and host are copied out under the read lock, which ends with this block, so it is
        // not held while the password is looked up.
        auto state = co_await tab->state.read();
        if (state->space) folder = util::from_utf8_lossy(state->space->native());
        remote = state->remote;
    }
    std::expected<std::uint64_t, std::string> opened;
    // A remote tab takes the folder from `remote->path`; the local `folder` is then left unused.
    if (remote) {
        std::optional<std::string> password;
        if (saved_password) {
            auto saved = co_await saved_password(remote->host);
            password = std::move(saved);
        }
        opened =
            open_terminal(registry, wiring, remote->path, TerminalRemote{remote->host, std::move(password)});
    } else {
        opened = open_terminal(registry, wiring, std::move(folder), std::nullopt);
    }
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return json::ordered_json(*opened);
}

asio::awaitable<std::expected<json::ordered_json, std::string>> term_write(TerminalRegistry& registry,
                                                                           std::uint64_t id,
                                                                           std::string data) {
    auto written = co_await write_terminal(registry, id, std::move(data));
    if (!written) co_return std::unexpected(std::move(written.error()));
    // JSON null stands for success with nothing to return, here and in the resize, acknowledge and
    // close commands.
    co_return json::ordered_json(nullptr);
}

std::expected<json::ordered_json, std::string> term_resize(TerminalRegistry& registry, std::uint64_t id,
                                                           std::uint16_t cols, std::uint16_t rows) {
    auto resized = resize_terminal(registry, id, cols, rows);
    if (!resized) return std::unexpected(std::move(resized.error()));
    return json::ordered_json(nullptr);
}

// Gives null for an unknown id too, as ack_terminal reports nothing back.
json::ordered_json term_ack(TerminalRegistry& registry, std::uint64_t id, std::uint64_t count) {
    ack_terminal(registry, id, count);
    return json::ordered_json(nullptr);
}

json::ordered_json term_close(TerminalRegistry& registry, const asio::any_io_executor& executor,
                              std::uint64_t id) {
    close_terminal(registry, executor, id);
    return json::ordered_json(nullptr);
}

}  // namespace trelvin::app::files
