/*
 * Answers the requests an agent makes of its client. handle_agent_request picks a coroutine by
 * method name: permission, file and terminal-creation requests go to the host, while output, wait,
 * kill and release work on the connection's job table, under the session the terminal was created
 * for. Small helpers read the loosely typed JSON params and either fall back to a default or give
 * a RequestFailure, which travels back as the unexpected side of RequestOutcome. The id that
 * terminal/create hands out is a job number in decimal text, and terminal_id_param turns it back
 * into a number for the later calls.
 */
#include "acp/requests.hpp"

#include "async/timeout.hpp"
#include "error/try.hpp"
#include "json/member.hpp"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <cstdio>
#include <limits>

namespace trelvin::acp {

namespace asio = boost::asio;

namespace {

RequestFailure bad_params(std::string message) { return {rpc_error::kInvalidParams, std::move(message)}; }
// The host's refusals are sentences of their own ("could not read {path}:
// {error}"); other failures carry their variant's display form.
RequestFailure failed(const CoreError& e) {
    return {rpc_error::kInternalError, e.kind() == CoreError::Kind::Config ? e.text() : e.message()};
}
RequestFailure no_terminal(std::uint32_t id) { return bad_params(fmt::format("no terminal {}", id)); }

// A negative, fractional or non-numeric member gives nullopt just as a missing one does, so
// callers treat a malformed count as not given. A parsed 20 counts as unsigned, but 20.0 is a
// float and is ignored.
std::optional<std::uint64_t> count_member(const ordered_json& object, const char* key) {
    const ordered_json* v = json::find_member(object, key);
    if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
    return std::nullopt;
}

// Line numbers beyond 32 bits point past any file rather than wrapping round.
std::optional<std::uint32_t> line_member(const ordered_json& object, const char* key) {
    auto n = count_member(object, key);
    if (!n) return std::nullopt;
    // 4294967296 becomes 4294967295 here, where the cast alone would make it 0.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, std::numeric_limits<std::uint32_t>::max()));
}

// Races the host's decision against cancellation of the session's waiting permissions. A cancelled
// wait, a host that fails and a host that chooses nothing all leave `chosen` empty, and the agent
// then gets a normal result with the outcome "cancelled", not an error.
asio::awaitable<RequestOutcome> ask_permission(std::shared_ptr<AcpConnection> connection, ordered_json params,
                                               std::shared_ptr<AcpHost> host, calls::CallContext context) {
    using namespace asio::experimental::awaitable_operators;
    auto options = read_permission_options(params);
    // Stays null when the params have no toolCall; the host is asked all the same.
    ordered_json tool_call;
    if (const ordered_json* t = json::find_member(params, "toolCall")) tool_call = *t;
    auto session = json::string_member(params, "sessionId");

    // Registered before the wait starts, so that cancel_prompt, which cancels the waiting
    // permissions of its session id, can end it. A request without a session id is filed under the
    // empty text.
    auto token = connection->add_waiting_permission(session.value_or(""));
    auto asking =
        async::detail::settle(host->request_permission(std::move(tool_call), options, std::move(context)));
    // The || operator cancels the slower side once the other has succeeded: index 0 means the
    // host's side finished first, index 1 that the token was cancelled. The token is taken off the
    // connection in both cases.
    auto raced = co_await (std::move(asking) || token->cancelled());
    connection->remove_waiting_permission(token);

    std::optional<std::string> chosen;
    if (raced.index() == 0) {
        auto& settled = std::get<0>(raced);
        if (settled) {
            chosen = std::move(*settled);
        } else {
            std::fprintf(stderr, "warning: a permission request of an agent could not be decided\n");
        }
    }
    // Refusal is meant broadly: no choice, an id that was not offered and an option of a
    // non-allowing kind all count. The watch is per session, so it needs a session id, and it is
    // not started on a closed connection.
    if (!permission_allows(chosen, options) && session && !connection->closed()->is_cancelled())
        connection->watch_after_refusal(*session);
    co_return permission_outcome(chosen);
}

asio::awaitable<RequestOutcome> read_file(ordered_json params, std::shared_ptr<AcpHost> host,
                                          calls::CallContext context) {
    // A missing path reaches the host as an empty text, so refusing it is up to the host. An
    // absent line or limit stays nullopt.
    auto text = co_await host->read_text_file(json::string_member(params, "path").value_or(""),
                                              line_member(params, "line"), line_member(params, "limit"),
                                              std::move(context));
    if (!text) co_return std::unexpected(failed(text.error()));
    ordered_json result = ordered_json::object();
    result["content"] = std::move(*text);
    co_return result;
}

asio::awaitable<RequestOutcome> write_file(ordered_json params, std::shared_ptr<AcpHost> host,
                                           calls::CallContext context) {
    // A request without its text must not empty the file.
    auto content = json::string_member(params, "content");
    // Only the presence of a text is tested: an empty one passes and goes to the host, which is
    // how an agent can empty a file on purpose.
    if (!content) co_return std::unexpected(bad_params("content is missing or not a text"));
    auto written = co_await host->write_text_file(json::string_member(params, "path").value_or(""),
                                                  std::move(*content), std::move(context));
    if (!written) co_return std::unexpected(failed(written.error()));
    co_return ordered_json::object();
}

// The plain reference is valid for the whole run because handle_agent_request keeps its shared_ptr
// in its own frame while it awaits this coroutine.
asio::awaitable<RequestOutcome> create_terminal(const AcpConnection& connection, ordered_json params,
                                                std::shared_ptr<AcpHost> host, calls::CallContext context) {
    TerminalRequest request;
    // The later terminal calls derive their session from job_session in the same way, so both
    // sides must keep using it or the new terminal would not be found. It has to be read before
    // the context is moved into the host call below.
    request.job_session = connection.job_session(context.session);
    request.command = json::string_member(params, "command").value_or("");
    if (const ordered_json* args = json::find_member(params, "args")) request.args = terminal_args(*args);
    if (const ordered_json* env = json::find_member(params, "env")) request.env = terminal_env(*env);
    request.cwd = json::string_member(params, "cwd");
    request.output_byte_limit = count_member(params, "outputByteLimit");
    auto id = co_await host->create_terminal(std::move(request), std::move(context));
    if (!id) co_return std::unexpected(failed(id.error()));
    ordered_json result = ordered_json::object();
    // Sent as text, job 7 as "7", because terminal_id_param accepts only a text.
    result["terminalId"] = std::to_string(*id);
    co_return result;
}

// The exit status once the job's process has ended, after its output has drained.
asio::awaitable<std::optional<process::ExitStatusInfo>> ended_status(process::JobTable& jobs,
                                                                     std::uint32_t id,
                                                                     const std::string& session,
                                                                     const process::JobHandles& job) {
    std::optional<process::ExitStatus> status;
    {
        // The child's lock covers just the poll. The inner scope releases it before the output is
        // drained, so others who need the child are not held up by a slow drain.
        auto guard = co_await job.child->lock.lock();
        auto polled = job.child->child.try_wait();
        // A poll that fails is treated like a process still running: both leave `status` empty.
        if (polled && *polled) status = **polled;
    }
    if (!status) co_return std::nullopt;
    // Draining comes before the job is marked stopped and before the status is returned, so
    // terminal_output reads the text after the last output has been waited for.
    co_await process::wait_output_drained(job.readers);
    jobs.mark_job_stopped(id, session);
    co_return process::exit_status_info(*status);
}

asio::awaitable<RequestOutcome> terminal_output(std::shared_ptr<AcpConnection> connection,
                                                ordered_json params, std::string session) {
    auto id = terminal_id_param(params);
    if (!id) co_return std::unexpected(id.error());
    auto job = connection->jobs().find(*id, session);
    if (!job) co_return std::unexpected(no_terminal(*id));
    // Must be awaited before the output is read below, since it may wait for remaining output.
    // While the process runs it gives nullopt, and exitStatus is then null.
    auto status = co_await ended_status(connection->jobs(), *id, session, *job);
    ordered_json result = ordered_json::object();
    result["output"] = job->output->text();
    result["truncated"] = job->output->truncated();
    result["exitStatus"] = status ? exit_status_json(*status) : ordered_json();
    co_return result;
}

// Waits by polling, with terminal_poll between rounds. The job is looked up afresh in each round,
// so one removed from the table in the meantime ends the wait with the "no terminal" failure. The
// first check comes before any sleep, and a job that has already ended is answered without that
// delay.
asio::awaitable<RequestOutcome> terminal_wait(std::shared_ptr<AcpConnection> connection, ordered_json params,
                                              std::string session) {
    using namespace asio::experimental::awaitable_operators;
    auto id = CO_TRY(terminal_id_param(params));
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto job = connection->jobs().find(id, session);
        if (!job) co_return std::unexpected(no_terminal(id));
        if (auto status = co_await ended_status(connection->jobs(), id, session, *job)) {
            // The protocol's wait answer carries the exit status's members themselves.
            co_return exit_status_json(*status);
        }
        // Lets go of the job's handles before sleeping, so that this wait does not keep them alive
        // between polls.
        job.reset();
        asio::steady_timer timer(executor, connection->timings().terminal_poll);
        // Index 0 is the timer, which leads to the next round. The other side ends the wait when
        // the connection closes; without it the loop would go on for as long as the process runs.
        auto waited = co_await (timer.async_wait(asio::use_awaitable) || connection->closed()->cancelled());
        if (waited.index() != 0)
            co_return std::unexpected(RequestFailure{rpc_error::kInternalError, "the agent was closed"});
    }
}

}  // namespace

// The arguments are taken by value because the coroutine suspends, and references to a caller's
// variables might not outlive that. Each branch may move from them since it returns at once.
// Method names must match exactly.
asio::awaitable<RequestOutcome> handle_agent_request(std::shared_ptr<AcpConnection> connection,
                                                     std::string method, ordered_json params,
                                                     std::shared_ptr<AcpHost> host,
                                                     calls::CallContext context) {
    if (method == "session/request_permission")
        co_return co_await ask_permission(std::move(connection), std::move(params), std::move(host),
                                          std::move(context));
    if (method == "fs/read_text_file")
        co_return co_await read_file(std::move(params), std::move(host), std::move(context));
    if (method == "fs/write_text_file")
        co_return co_await write_file(std::move(params), std::move(host), std::move(context));
    if (method == "terminal/create")
        co_return co_await create_terminal(*connection, std::move(params), std::move(host),
                                           std::move(context));
    // A terminal is found only under the session that created it on this
    // connection; any other looks like an id that does not exist.
    std::string session = connection->job_session(context.session);
    if (method == "terminal/output")
        co_return co_await terminal_output(std::move(connection), std::move(params), std::move(session));
    if (method == "terminal/wait_for_exit")
        co_return co_await terminal_wait(std::move(connection), std::move(params), std::move(session));
    // After a kill the job is left in the table, so its output can still be asked for; a release
    // also removes it, and the id is then unknown. Both answer with an empty object, whatever came
    // of the kill.
    if (method == "terminal/kill" || method == "terminal/release") {
        auto id = terminal_id_param(params);
        if (!id) co_return std::unexpected(id.error());
        co_await process::kill_job(connection->jobs(), *id, session);
        // Comes after the kill, which reaches the job through this table by the same id and
        // session.
        if (method == "terminal/release") connection->jobs().remove_job(*id, session);
        co_return ordered_json::object();
    }
    co_return std::unexpected(
        RequestFailure{rpc_error::kMethodNotFound, fmt::format("unsupported method: {}", method)});
}

std::vector<PermissionOption> read_permission_options(const ordered_json& params) {
    std::vector<PermissionOption> out;
    const ordered_json* options = json::find_member(params, "options");
    if (!options || !options->is_array()) return out;
    for (const auto& item : *options) {
        // Every array item yields one option, even one that is not an object. Such an item keeps
        // the name "Allow", but its empty kind means permission_allows never takes it as
        // permission.
        PermissionOption o{"", "Allow", ""};
        if (item.is_object()) {
            const ordered_json* id = json::find_member(item, "optionId");
            // The fallback depends on optionId being absent, not on its type: with an optionId of
            // 5 the option's id stays empty, even if "id" holds a text. The name and label below
            // work the same way.
            if (!id) id = json::find_member(item, "id");
            if (id && id->is_string()) o.option_id = id->get<std::string>();
            const ordered_json* name = json::find_member(item, "name");
            if (!name) name = json::find_member(item, "label");
            if (name && name->is_string()) o.name = name->get<std::string>();
            o.kind = json::string_member(item, "kind").value_or("");
        }
        out.push_back(std::move(o));
    }
    return out;
}

// The word outcome appears on two levels: choosing "a" gives
// {"outcome":{"outcome":"selected","optionId":"a"}}.
ordered_json permission_outcome(const std::optional<std::string>& chosen) {
    ordered_json outcome = ordered_json::object();
    if (chosen) {
        outcome["outcome"] = "selected";
        outcome["optionId"] = *chosen;
    } else {
        outcome["outcome"] = "cancelled";
    }
    ordered_json result = ordered_json::object();
    result["outcome"] = std::move(outcome);
    return result;
}

bool permission_allows(const std::optional<std::string>& chosen,
                       const std::vector<PermissionOption>& options) {
    if (!chosen) return false;
    // The kind is compared by prefix, so "allow_once" and "allow_always" both pass while
    // "reject_once" does not. If several options share the chosen id, one allowing kind among them
    // is enough.
    for (const auto& o : options)
        if (o.option_id == *chosen && o.kind.starts_with("allow")) return true;
    return false;
}

std::expected<std::uint32_t, RequestFailure> terminal_id_param(const ordered_json& params) {
    auto text = json::string_member(params, "terminalId");
    std::uint32_t id = 0;
    if (text && !text->empty()) {
        const char* first = text->data();
        const char* last = first + text->size();
        auto [ptr, ec] = std::from_chars(first, last, id);
        // from_chars stops at the first character that is not a digit, so "12a" parses as 12 and
        // is refused only because ptr is short of the end. "4294967296" fails through ec as out of
        // range. Leading zeros are accepted: "007" is terminal 7. The empty text was ruled out
        // above, so reading *first is valid.
        if (ec == std::errc() && ptr == last && *first != '+' && *first != '-') return id;
    }
    return std::unexpected(bad_params("terminalId is missing or not one of ours"));
}

// Items that are not texts are dropped and the rest keep their order: ["-n", 5, "x"] gives "-n"
// and "x".
std::vector<std::string> terminal_args(const ordered_json& args) {
    std::vector<std::string> out;
    if (!args.is_array()) return out;
    for (const auto& a : args)
        if (a.is_string()) out.push_back(a.get<std::string>());
    return out;
}

// Keeps the order and any repeated names. An entry without a name is skipped, while one without a
// value is kept with an empty value.
std::vector<std::pair<std::string, std::string>> terminal_env(const ordered_json& env) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!env.is_array()) return out;
    for (const auto& item : env) {
        auto name = json::string_member(item, "name");
        if (!name) continue;
        out.emplace_back(std::move(*name), json::string_member(item, "value").value_or(""));
    }
    return out;
}

// Both members are always present, null where they do not apply: a normal exit with code 0 and no
// signal gives {"exitCode":0,"signal":null}. Wrapping both branches in ordered_json gives each
// conditional a single type.
ordered_json exit_status_json(const process::ExitStatusInfo& info) {
    ordered_json status = ordered_json::object();
    status["exitCode"] = info.exited ? ordered_json(info.code) : ordered_json();
    status["signal"] = info.signal ? ordered_json(*info.signal) : ordered_json();
    return status;
}

}  // namespace trelvin::acp
