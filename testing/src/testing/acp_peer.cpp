/*
 * Starts a scripted fake agent as a child process and plays the host it talks to. FakeAgent writes
 * the scenario to a fresh folder and spawns the agent with a RecordingHost, whose coroutines note
 * updates, permission requests, file reads and terminals under one mutex; updates and permission
 * requests also wake a waiting test thread. The agent's side of the talk is known only through its
 * log file, which is read anew for each query. close() needs the runtime still alive: it ends the
 * connection first, then the jobs the terminals started.
 */
#include "testing/acp_peer.hpp"

#include "testing/run_child.hpp"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace trelvin::testing {

namespace asio = boost::asio;
namespace fs = std::filesystem;

asio::awaitable<void> RecordingHost::on_session_update(acp::SessionUpdate update,
                                                       calls::CallContext context) {
    {
        std::lock_guard lock(mutex_);
        updates_.push_back(std::move(update));
        contexts_.push_back(std::move(context));
    }
    changed_.notify_all();
    co_return;
}

// The hold and the answer are picked together on arrival, so set_permission_answer() called while
// a request is held changes only later requests. The mutex is dropped before the wait, because
// release_permissions() needs it to end that wait.
asio::awaitable<std::optional<std::string>> RecordingHost::request_permission(
    json::ordered_json, std::vector<acp::PermissionOption> options, calls::CallContext) {
    std::shared_ptr<CancelToken> hold;
    std::optional<std::string> answer;
    {
        std::lock_guard lock(mutex_);
        permissions_.push_back(std::move(options));
        hold = hold_;
        answer = answer_;
    }
    // Signalled before the wait, so wait_permissions() can return while the request is still held.
    changed_.notify_all();
    if (hold) co_await hold->cancelled();
    co_return answer;
}

asio::awaitable<Result<std::string>> RecordingHost::read_text_file(std::string path,
                                                                   std::optional<std::uint32_t> line,
                                                                   std::optional<std::uint32_t> limit,
                                                                   calls::CallContext) {
    {
        std::lock_guard lock(mutex_);
        reads_.push_back({path, line, limit});
    }
    // An absolute path replaces root_ in this join; a relative one lands below it.
    std::ifstream in(root_ / path);
    if (!in) co_return std::unexpected(CoreError::io_errno(ENOENT));
    std::string out, text;
    std::uint32_t n = 0, taken = 0;
    while (std::getline(in, text)) {
        ++n;
        if (line && n < *line) continue;
        if (limit && taken >= *limit) break;
        out += text + "\n";
        ++taken;
    }
    co_return out;
}

asio::awaitable<Result<void>> RecordingHost::write_text_file(std::string path, std::string content,
                                                             calls::CallContext) {
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // the agent gets its answer.
    std::ofstream(root_ / path, std::ios::binary) << content;
    co_return Result<void>();
}

asio::awaitable<Result<std::uint32_t>> RecordingHost::create_terminal(acp::TerminalRequest request,
                                                                      calls::CallContext) {
    std::optional<fs::path> cwd;
    if (request.cwd) cwd = root_ / *request.cwd;
    auto id = process::start_agent_command(jobs_, executor_, request.command, request.args, request.env, cwd,
                                           request.job_session, request.output_byte_limit);
    {
        std::lock_guard lock(mutex_);
        terminals_.push_back(request);
        // A failed start is still listed in terminals_ but not here. The session is kept with the
        // id because kill_job needs both.
        if (id) started_.emplace_back(*id, request.job_session);
    }
    co_return id;
}

std::vector<std::pair<std::uint32_t, std::string>> RecordingHost::started_jobs() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void RecordingHost::set_permission_answer(std::optional<std::string> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

void RecordingHost::hold_permissions() {
    std::lock_guard lock(mutex_);
    hold_ = std::make_shared<CancelToken>();
}

void RecordingHost::release_permissions() {
    std::shared_ptr<CancelToken> hold;
    {
        std::lock_guard lock(mutex_);
        // Emptying hold_ lets later requests through at once and makes a second release do
        // nothing. The token is cancelled after the mutex is freed, so whatever it wakes can lock
        // it again.
        hold = std::exchange(hold_, nullptr);
    }
    if (hold) hold->cancel();
}

// Returns a copy, as do the other getters, since the runtime may append while the test is reading.
std::vector<acp::SessionUpdate> RecordingHost::updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
}

std::vector<calls::CallContext> RecordingHost::update_contexts() const {
    std::lock_guard lock(mutex_);
    return contexts_;
}

std::vector<std::vector<acp::PermissionOption>> RecordingHost::permission_requests() const {
    std::lock_guard lock(mutex_);
    return permissions_;
}

std::vector<RecordingHost::FileRead> RecordingHost::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

std::vector<acp::TerminalRequest> RecordingHost::terminals() const {
    std::lock_guard lock(mutex_);
    return terminals_;
}

// `ready` runs with mutex_ held, so it must look at the members directly; calling updates() from
// it would lock the same mutex twice.
bool RecordingHost::wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, ready);
}

bool RecordingHost::wait_updates(std::size_t n, std::chrono::milliseconds limit) {
    return wait_until([&] { return updates_.size() >= n; }, limit);
}

bool RecordingHost::wait_permissions(std::size_t n, std::chrono::milliseconds limit) {
    return wait_until([&] { return permissions_.size() >= n; }, limit);
}

acp::AcpTimings quick_timings() {
    acp::AcpTimings t;
    t.setup_limit = std::chrono::milliseconds(300);
    t.refusal_wait = std::chrono::milliseconds(50);
    t.silence = std::chrono::milliseconds(0);
    t.terminal_poll = std::chrono::milliseconds(5);
    t.stderr_drain = std::chrono::seconds(2);
    return t;
}

namespace {

// The process id keeps parallel test programs apart and the counter keeps apart the agents of one
// program. Clearing the folder first removes what an earlier process with the same id may have
// left.
fs::path fresh_dir() {
    static std::atomic<int> counter{0};
    fs::path dir = fs::temp_directory_path() /
                   ("trelvin-acp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

FakeAgent::FakeAgent(async::Runtime& rt, const std::string& scenario, acp::SpawnOptions options,
                     AgentForm form)
    : rt_(rt), dir_(fresh_dir()), log_(dir_ / "agent.log") {
    ::signal(SIGPIPE, SIG_IGN);
    // Has to be on disk before the spawn, as the agent is given only its path.
    std::ofstream(dir_ / "scenario.txt") << scenario;
    // Settled before the host is made, because RecordingHost keeps a reference to this table.
    if (!options.jobs) options.jobs = &own_jobs_;
    jobs_ = options.jobs;
    host_ = std::make_shared<RecordingHost>(rt.executor(), *jobs_, dir_);
    options.echo_stderr = false;
    std::vector<std::string> args{"--scenario", (dir_ / "scenario.txt").string(), "--log", log_.string()};
    if (form == AgentForm::Launcher) args.insert(args.begin(), "--launcher");
    auto conn =
        acp::spawn_agent(rt.executor(), bin_path("fake_agent").string(), args, {}, dir_, host_, options);
    // Throwing here means a constructed FakeAgent has a connection, which conn() dereferences
    // unchecked.
    if (!conn) throw std::runtime_error(conn.error().message());
    connection_ = std::move(*conn);
}

// Nothing may escape a destructor, so errors from closing are dropped. The folder goes last
// because the agent's log lives in it.
FakeAgent::~FakeAgent() {
    try {
        close();
    } catch (...) {
    }
    fs::remove_all(dir_);
}

void FakeAgent::close(const std::string& reason) {
    if (closed_) return;
    // Set before the work, so the destructor's call does nothing after a test has closed the agent
    // itself.
    closed_ = true;
    // A request still held would keep its task from ending, and finished() below waits for the
    // tasks.
    host_->release_permissions();
    auto conn = connection_;
    // Connection and reason are parameters rather than captures, so the coroutine's own frame
    // keeps them alive across its suspensions.
    auto closing = [](std::shared_ptr<acp::AcpConnection> c, std::string why) -> asio::awaitable<void> {
        co_await c->close_agent(why);
        co_await c->finished();
    };
    rt_.block_on(closing(conn, reason));
    // Jobs left running by a test end here, while the runtime still lives.
    for (const auto& [id, session] : host_->started_jobs())
        rt_.block_on(process::kill_job(*jobs_, id, session));
}

std::vector<std::string> FakeAgent::log_lines() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::vector<json::ordered_json> FakeAgent::received() const {
    std::vector<json::ordered_json> out;
    for (const auto& line : log_lines()) {
        if (!line.starts_with("recv ")) continue;
        // The agent may be in the middle of writing its last line; such a fragment fails to parse
        // and is skipped.
        try {
            out.push_back(json::ordered_json::parse(line.substr(5)));
        } catch (...) {
        }
    }
    return out;
}

std::vector<json::ordered_json> FakeAgent::received(const std::string& method) const {
    return fake_agent_received(log_, method);
}

namespace {

// The JSON lines the fake agent logged as read ("recv ") or written
// ("sent ") that `keep` accepts.
std::vector<json::ordered_json> fake_agent_read(const std::filesystem::path& log,
                                                const std::function<bool(const json::ordered_json&)>& keep,
                                                std::string_view side = "recv ") {
    std::vector<json::ordered_json> out;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(side)) continue;
        // "recv " and "sent " are both five characters, so one offset serves both sides. With
        // exceptions off, bad JSON becomes a discarded value that is_object() rejects, which also
        // spares `keep` from non-objects.
        auto value = json::ordered_json::parse(line.substr(5), nullptr, false);
        if (value.is_object() && keep(value)) out.push_back(std::move(value));
    }
    return out;
}

}  // namespace

std::vector<json::ordered_json> fake_agent_received(const std::filesystem::path& log,
                                                    const std::string& method) {
    // A message without a method, such as an answer, reads as "" and so matches no real method
    // name.
    return fake_agent_read(log, [&](const json::ordered_json& v) { return v.value("method", "") == method; });
}

std::vector<json::ordered_json> fake_agent_sent(const std::filesystem::path& log, const std::string& method) {
    return fake_agent_read(
        log, [&](const json::ordered_json& v) { return v.value("method", "") == method; }, "sent ");
}

// An answer has an id and no method: {"id":7,"result":{}} is kept, while a request with id 7 and a
// method, or a notification without an id, is not.
std::vector<json::ordered_json> fake_agent_answers(const std::filesystem::path& log) {
    return fake_agent_read(
        log, [](const json::ordered_json& v) { return v.contains("id") && !v.contains("method"); });
}

// Polls, since the log is written by another process. `count` covers the whole log from its start,
// not just lines read after the call.
bool FakeAgent::wait_received(const std::string& method, std::size_t count,
                              std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (received(method).size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace trelvin::testing
