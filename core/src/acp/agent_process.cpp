/*
 * Launches an agent as a child process, wraps it in an AcpConnection and feeds that connection
 * from coroutines reading the child's output. spawn_agent builds the environment, takes the pipes,
 * and only then creates the connection whose spawn_task runs the readers. The stdout reader sorts
 * parsed messages: responses go to deliver, session updates are awaited in place, and requests get
 * tasks that write their own answers. The stderr reader fills the tail that later explains why the
 * agent stopped. A global list of weak pointers lets close_every_agent find the connections that
 * are still alive.
 */
#include "acp/agent_process.hpp"

#include "acp/line_reader.hpp"
#include "acp/messages.hpp"
#include "acp/requests.hpp"
#include "acp/updates.hpp"
#include "async/spawn.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "process/search_path.hpp"
#include "util/text.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

namespace trelvin::acp {

namespace asio = boost::asio;

namespace {

// Copies the base context and replaces the session only when the message has a string "sessionId";
// otherwise the base session stays.
calls::CallContext context_for(const calls::CallContext& base, const ordered_json& params) {
    calls::CallContext c = base;
    if (const std::string* session = json::find_string_member(params, "sessionId")) c.session = *session;
    return c;
}

asio::awaitable<void> answer_agent_request(std::shared_ptr<AcpConnection> connection, AgentRequest request,
                                           std::shared_ptr<AcpHost> host, calls::CallContext context) {
    // Until the answer is written the agent waits on us, which the
    // supervisor must not take for silence.
    struct Serving {
        // The destructor runs when the coroutine's frame is left, so serving lasts through the
        // write of the answer and also ends if something throws. The shared pointer parameter
        // outlives this reference.
        AcpConnection& c;
        explicit Serving(AcpConnection& connection) : c(connection) { c.begin_serving(); }
        ~Serving() { c.end_serving(); }
    } serving(*connection);
    RequestOutcome outcome = std::unexpected(RequestFailure{rpc_error::kInternalError, "the request failed"});
    try {
        // The id stays in the request for the answer below; only the parameters are moved out.
        outcome = co_await handle_agent_request(connection, request.method, std::move(request.params),
                                                std::move(host), std::move(context));
    } catch (const std::exception& e) {
        // An exception becomes an error answer, so the agent is not left waiting for a reply to
        // its id.
        outcome = std::unexpected(RequestFailure{rpc_error::kInternalError, e.what()});
    }
    ordered_json answer = outcome ? success_answer(std::move(request.id), std::move(*outcome))
                                  : failure_answer(std::move(request.id), outcome.error());
    (void)co_await connection->write_message(std::move(answer));
}

// A line the agent wrote besides the protocol, echoed as "acp: {line}" and
// kept without its colour escapes.
std::string kept_line(std::string_view line, bool echo) {
    std::string clean = util::strip_csi(line);
    if (echo) {
        std::string text = fmt::format("acp: {}\n", clean);
        // Written with its newline in one call, so other stdio output in this process cannot land
        // in the middle of the line.
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
    return clean;
}

// Reads until the stream ends or a line is not UTF-8, then shuts the connection down. It holds the
// connection by shared pointer, which keeps it alive while output is still being read.
asio::awaitable<void> agent_stdout_task(asio::posix::stream_descriptor stdout_stream,
                                        std::shared_ptr<AcpConnection> connection,
                                        std::shared_ptr<AcpHost> host, calls::CallContext base, bool echo) {
    LineReader reader(stdout_stream);
    for (;;) {
        auto line = co_await reader.next();
        if (!line) break;
        // Noted before any check, so blank and non-JSON lines also count as a sign of life.
        connection->note_output_line();
        if (!util::is_valid_utf8(*line)) break;
        if (util::trim(*line).empty()) continue;
        auto parsed = json::read(*line, json::ReadOptions{json::Duplicates::KeepLast});
        if (!parsed) {
            // Often the only word of an agent that cannot start ("Usage: ...").
            connection->stderr_tail()->push_output(kept_line(*line, echo));
            continue;
        }
        // The raw text has been parsed, so it is not kept in memory while the host handles the
        // message.
        line.reset();
        auto message = read_rpc_message(std::move(*parsed));
        if (auto* response = std::get_if<Response>(&message)) {
            connection->deliver(response->id, std::move(response->outcome));
        } else if (auto* note = std::get_if<AgentNotification>(&message)) {
            if (note->method != "session/update") continue;
            auto update = read_session_update(note->params);
            if (!update) continue;
            try {
                // Awaited here and not spawned: the next line is read only after the host is done
                // with this update, which keeps updates in order.
                co_await host->on_session_update(std::move(*update), context_for(base, note->params));
            } catch (const std::exception& e) {
                // A failing update costs only itself; the loop goes on to the next line.
                std::fprintf(stderr, "warning: an agent update could not be handled: %s\n", e.what());
            }
        } else if (auto* request = std::get_if<AgentRequest>(&message)) {
            // Built in a statement of its own because the call below moves the request away, and
            // the order in which arguments are evaluated is not fixed.
            auto context = context_for(base, request->params);
            connection->spawn_task(
                answer_agent_request(connection, std::move(*request), host, std::move(context)));
        }
    }
    co_await connection->shut_down_after_output();
}

asio::awaitable<void> agent_stderr_task(asio::posix::stream_descriptor stderr_stream,
                                        std::shared_ptr<StderrTail> tail, bool echo) {
    LineReader reader(stderr_stream);
    for (;;) {
        auto line = co_await reader.next();
        if (!line) break;
        tail->push(kept_line(*line, echo));
    }
    // Releases shut_down_after_output, which waits for this mark before it builds the stop
    // message.
    tail->mark_ended();
}

// Every agent started in this process, for the application's end.
std::mutex g_live_mutex;  // "live agents"; taken alone, never across a wait
// Weak pointers, so being listed here does not keep a connection alive.
std::vector<std::weak_ptr<AcpConnection>> g_live;

// Drops expired entries on each addition, so the list does not grow with every agent ever started.
void remember_live_agent(const std::shared_ptr<AcpConnection>& connection) {
    std::lock_guard lock(g_live_mutex);
    std::erase_if(g_live, [](const std::weak_ptr<AcpConnection>& w) { return w.expired(); });
    g_live.push_back(connection);
}

// Shared by the closing tasks and the coroutine waiting for them; left counts the closes not yet
// finished.
struct Countdown {
    std::atomic<std::size_t> left;
    async::Notifier done;
    explicit Countdown(std::size_t n) : left(n) {}
};

asio::awaitable<void> close_one(std::shared_ptr<AcpConnection> connection, std::string reason,
                                std::shared_ptr<Countdown> countdown) {
    co_await connection->close_agent(std::move(reason));
    // fetch_sub returns the value before the subtraction. With three agents the tasks see 3, 2 and
    // 1, and the one that sees 1 is the last and wakes the waiter.
    if (countdown->left.fetch_sub(1) == 1) countdown->done.notify_all();
}

}  // namespace

asio::awaitable<void> close_every_agent(std::string reason) {
    std::vector<std::shared_ptr<AcpConnection>> live;
    {
        // The lock covers only the copying into strong pointers. Closing suspends, and the mutex
        // must not be held across that.
        std::lock_guard lock(g_live_mutex);
        for (const auto& w : g_live)
            if (auto c = w.lock()) live.push_back(std::move(c));
        g_live.clear();
    }
    if (live.empty()) co_return;
    auto countdown = std::make_shared<Countdown>(live.size());
    // All at once: each close gives its agent a grace of its own.
    for (auto& c : live) {
        // Fetched first because the next call moves c, and the argument order would not guarantee
        // that the executor is read before the move.
        auto executor = c->executor();
        async::spawn_reported(executor, close_one(std::move(c), reason, countdown), "closing an agent");
    }
    for (;;) {
        // Registered before the count is checked, so a notification arriving between the check and
        // the wait is not lost.
        auto registration = countdown->done.listen();
        if (countdown->left.load() == 0) co_return;
        co_await registration.wait();
    }
}

Result<std::shared_ptr<AcpConnection>> spawn_agent(
    const asio::any_io_executor& executor, const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env, std::optional<std::filesystem::path> cwd,
    std::shared_ptr<AcpHost> host, SpawnOptions options) {
    process::Command cmd;
    cmd.program = program;
    cmd.args = args;
    cmd.env = process::Environment::current();
    // Colour escapes would reach the stderr tail and the error texts built
    // from it; the person's own setting (among `env`) still wins.
    cmd.env.set("NO_COLOR", "1");
    for (const auto& [name, value] : env) cmd.env.set(name, value);
    // Set after the caller's pairs, so a PATH among them is replaced.
    cmd.env.set("PATH", process::extended_path());
    cmd.cwd = std::move(cwd);
    cmd.stdin_io = process::Stdio::pipe();
    cmd.stdout_io = process::Stdio::pipe();
    cmd.stderr_io = process::Stdio::pipe();
    cmd.new_process_group = true;

    auto started = process::start_with(options.starter, cmd);
    auto child = started ? Result<process::Child>(std::move(started->child))
                         : Result<process::Child>(std::unexpected(started.error()));
    if (!child) {
        // For an I/O error only the system's own message is used, since the text built here
        // already names the program.
        const CoreError& e = child.error();
        std::string why = e.kind() == CoreError::Kind::Io ? e.io_error().message() : e.message();
        return std::unexpected(CoreError::provider(fmt::format("could not start {}: {}", program, why)));
    }
    auto in = child->stdin_stream(executor);
    if (!in) return std::unexpected(CoreError::provider("the agent process has no stdin"));
    auto out = child->stdout_stream(executor);
    if (!out) return std::unexpected(CoreError::provider("the agent process has no stdout"));
    auto err = child->stderr_stream(executor);
    std::optional<asio::posix::stream_descriptor> exit_watch;
    // The stream descriptor closes what it owns, so it gets a duplicate and the child keeps its
    // own pidfd. This must come before the child is moved into the connection. If duplicating
    // fails, the agent runs without an exit watch.
    if (const int copy = ::fcntl(child->pidfd(), F_DUPFD_CLOEXEC, 0); copy >= 0)
        exit_watch.emplace(executor, copy);

    auto tail = std::make_shared<StderrTail>();
    process::JobTable& jobs = options.jobs ? *options.jobs : process::job_table();
    auto connection = std::make_shared<AcpConnection>(executor, std::move(*child), std::move(*in), tail,
                                                      options.timings, jobs);
    // Without a stderr stream the tail is marked ended at once; otherwise the shutdown would wait
    // out its drain limit for a reader that does not exist.
    if (err)
        connection->spawn_task(agent_stderr_task(std::move(*err), tail, options.echo_stderr));
    else
        tail->mark_ended();
    // Only an unset origin is filled in; one chosen by the caller is kept.
    if (options.context.origin == calls::Origin::None) options.context.origin = calls::Origin::Agent;
    connection->spawn_task(agent_stdout_task(std::move(*out), connection, std::move(host), options.context,
                                             options.echo_stderr));
    if (exit_watch) connection->watch_exit(std::move(*exit_watch));
    connection->keep_alive(std::move(started->keep));
    remember_live_agent(connection);
    return connection;
}

}  // namespace trelvin::acp
