/*
 * Runs commands as background jobs: start_job spawns the process, starts one reader per output
 * pipe and files the job in a JobTable under a number. The readers append to a bounded JobOutput
 * that keeps the latest bytes, and count themselves off in JobReaders when their pipe ends.
 * Callers copy shared handles out of the table under its lock and then wait on the process without
 * it. Stopping a job ends the process first and marks the table entry last.
 */
#include "process/jobs.hpp"

#include "async/spawn.hpp"
#include "async/timeout.hpp"
#include "error/try.hpp"
#include "process/utf8_carry.hpp"
#include "util/clock.hpp"
#include "util/utf8.hpp"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace trelvin::process {

namespace asio = boost::asio;

namespace {

// One task per pipe: appends what the stream gives until it ends. A character
// split across two reads is carried over and arrives whole.
asio::awaitable<void> pump_job_output(asio::posix::stream_descriptor stream,
                                      std::shared_ptr<JobOutput> output) {
    process::Utf8Carry carry;
    char buf[4096];
    for (;;) {
        auto [ec, n] =
            co_await stream.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        if (n > 0) output->append(carry.feed(std::string_view(buf, n)));
        if (ec) break;
    }
    output->append(carry.finish());
}

// A reader that fails still counts as ended, so nothing waits on it forever.
void start_reader(const asio::any_io_executor& executor, asio::posix::stream_descriptor stream,
                  std::shared_ptr<JobOutput> output, std::shared_ptr<JobReaders> readers) {
    // Counted before the task is spawned, so a waiter cannot see zero while a reader has yet to
    // run.
    readers->running.fetch_add(1);
    async::spawn_reported(executor, pump_job_output(std::move(stream), std::move(output)),
                          "a job output reader", [readers] {
                              readers->running.fetch_sub(1);
                              readers->drained.notify_all();
                          });
}

// The job `id` when it belongs to `session`, else end(): another session's
// job looks exactly like one that does not exist. Under the table lock.
template <typename Jobs>
auto owned(Jobs& jobs, std::uint32_t id, std::string_view session) {
    auto it = jobs.find(id);
    return it != jobs.end() && it->second.session == session ? it : jobs.end();
}

std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point at) {
    auto since = at.time_since_epoch();
    auto secs = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return static_cast<std::uint64_t>(secs);
}

std::string job_label(const std::string& program, const std::vector<std::string>& args) {
    std::string label = program;
    for (const auto& a : args) {
        label += ' ';
        label += a;
    }
    return label;
}

}  // namespace

// ring_ grows at its end while below limit_, with start_ at 0; once full, start_ marks the oldest
// byte. With a limit of 5, "abc" then "defg" first fills up to "abcde", then overwrites to "fgcde"
// with start_ 2, which text() reads as "cdefg".
void JobOutput::append(std::string_view text) {
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    // Only the last limit_ bytes can survive, so the ring is replaced. An exact fit into an empty
    // ring loses nothing and leaves truncated_ alone. A limit of 0 always ends here too, which
    // keeps the modulo below from dividing by zero.
    if (text.size() >= limit_) {
        truncated_ = truncated_ || text.size() > limit_ || !ring_.empty();
        ring_.assign(text.substr(text.size() - limit_));
        start_ = 0;
        return;
    }
    if (ring_.size() < limit_) {
        std::size_t room = limit_ - ring_.size();
        std::size_t now = std::min(room, text.size());
        ring_.append(text.substr(0, now));
        text.remove_prefix(now);
        if (text.empty()) return;
    }
    // Full: overwrite the oldest bytes in place, wrapping at the end.
    truncated_ = true;
    while (!text.empty()) {
        // Stops at the ring's end; as the text is shorter than limit_, a second pass from index 0
        // is enough.
        std::size_t now = std::min(text.size(), limit_ - start_);
        ring_.replace(start_, now, text.substr(0, now));
        text.remove_prefix(now);
        start_ = (start_ + now) % limit_;
    }
}

std::string JobOutput::text() const {
    std::string out;
    {
        std::lock_guard lock(mutex_);
        out.reserve(ring_.size());
        out.append(ring_, start_, std::string::npos);
        out.append(ring_, 0, start_);
        if (!truncated_) return out;
    }
    // The cut may have left the tail of a character at the front.
    std::size_t skip = 0;
    while (skip < out.size() && skip < 3 && util::is_utf8_continuation(out[skip])) ++skip;
    // A UTF-8 character has at most 4 bytes, so a cut leaves at most 3 continuation bytes: losing
    // C3 of C3 A9 leaves A9, which is dropped.
    out.erase(0, skip);
    return out;
}

bool JobOutput::truncated() const {
    std::lock_guard lock(mutex_);
    return truncated_;
}

// The handles share ownership, so the process and its output stay alive for the caller even when
// the job leaves the table meanwhile.
std::optional<JobHandles> JobTable::find(std::uint32_t id, std::string_view session) const {
    std::lock_guard lock(mutex_);
    auto it = owned(jobs_, id, session);
    if (it == jobs_.end()) return std::nullopt;
    const ShellJob& job = it->second;
    return JobHandles{job.label, job.session, job.child, job.output, job.readers};
}

std::optional<JobHandles> JobTable::find_any(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return std::nullopt;
    const ShellJob& job = it->second;
    return JobHandles{job.label, job.session, job.child, job.output, job.readers};
}

std::vector<JobInfo> JobTable::list_every_job() const {
    std::vector<JobInfo> out;
    std::lock_guard lock(mutex_);
    for (const auto& [id, job] : jobs_) {
        if (job.stopped) continue;
        // JobOutput's lock is taken inside the table lock here, so code holding an output's lock
        // must not call into the table.
        out.push_back(JobInfo{job.label, job.tab.empty() ? job.session : job.tab, job.output->text(),
                              seconds_since_epoch(job.started), id});
    }
    return out;
}

std::vector<JobInfo> JobTable::list_jobs(std::string_view session) const {
    std::vector<JobInfo> out;
    std::lock_guard lock(mutex_);
    for (const auto& [id, job] : jobs_) {
        if (job.stopped || job.session != session) continue;
        out.push_back(
            JobInfo{job.label, job.session, job.output->text(), seconds_since_epoch(job.started), id});
    }
    return out;
}

// A copied snapshot, stopped jobs included, so the caller can suspend between jobs without holding
// the lock.
std::vector<std::pair<std::uint32_t, std::string>> JobTable::every_job() const {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    std::lock_guard lock(mutex_);
    for (const auto& [id, job] : jobs_) out.emplace_back(id, job.session);
    return out;
}

void JobTable::mark_job_stopped(std::uint32_t id, std::string_view session) {
    ShellJob gone;  // released after the lock, since dropping a process may wait for it
    std::lock_guard lock(mutex_);
    auto it = owned(jobs_, id, session);
    if (it == jobs_.end()) return;
    it->second.stopped = true;
    // An agent's terminal stays in the table after it stopped, still found by find() but no longer
    // listed, until remove_job takes it out.
    if (!it->second.agent_terminal) {
        gone = std::move(it->second);
        jobs_.erase(it);
    }
}

void JobTable::remove_job(std::uint32_t id, std::string_view session) {
    ShellJob gone;
    std::lock_guard lock(mutex_);
    auto it = owned(jobs_, id, session);
    if (it == jobs_.end()) return;
    gone = std::move(it->second);
    jobs_.erase(it);
}

std::uint32_t JobTable::insert(ShellJob job) {
    std::uint32_t id = counter_.fetch_add(1) + 1;
    std::lock_guard lock(mutex_);
    jobs_.emplace(id, std::move(job));
    return id;
}

JobTable& job_table() {
    static JobTable table;
    return table;
}

Result<std::uint32_t> start_job(JobTable& table, const asio::any_io_executor& executor, std::string label,
                                process::Command command, std::optional<std::filesystem::path> folder,
                                std::string session, std::size_t limit, bool agent_terminal, std::string tab,
                                const Starter& starter) {
    command.cwd = std::move(folder);
    command.stdin_io = process::Stdio::null();
    command.stdout_io = process::Stdio::pipe();
    command.stderr_io = process::Stdio::pipe();
    command.new_process_group = true;
    Started started = TRY(start_with(starter, command));
    Child& child = started.child;

    // If either stream fails, the return destroys `started`, and the Child in it kills and reaps
    // the process.
    auto out_stream = TRY(child.stdout_stream(executor));
    auto err_stream = TRY(child.stderr_stream(executor));

    // Both readers share one buffer, so standard output and error mix in the order they are read,
    // not necessarily written.
    auto output = std::make_shared<JobOutput>(limit);
    auto readers = std::make_shared<JobReaders>();
    start_reader(executor, std::move(out_stream), output, readers);
    start_reader(executor, std::move(err_stream), output, readers);

    ShellJob job;
    job.label = std::move(label);
    job.session = std::move(session);
    job.started = util::now();
    job.child = std::make_shared<JobProcess>(std::move(child));
    job.output = std::move(output);
    job.readers = std::move(readers);
    job.agent_terminal = agent_terminal;
    job.tab = std::move(tab);
    job.keep = std::move(started.keep);
    return table.insert(std::move(job));
}

Result<std::uint32_t> start_shell_job(JobTable& table, const asio::any_io_executor& executor,
                                      const std::string& command_text,
                                      std::optional<std::filesystem::path> folder, std::string session) {
    process::Command cmd;
    cmd.program = "sh";
    cmd.args = {"-c", command_text};
    cmd.env = process::Environment::current();
    return start_job(table, executor, command_text, std::move(cmd), std::move(folder), std::move(session),
                     kDefaultJobOutputLimit, false);
}

Result<std::uint32_t> start_agent_command(JobTable& table, const asio::any_io_executor& executor,
                                          const std::string& program, const std::vector<std::string>& args,
                                          const std::vector<std::pair<std::string, std::string>>& env,
                                          std::optional<std::filesystem::path> folder, std::string session,
                                          std::optional<std::uint64_t> limit, std::string tab,
                                          const Starter& starter) {
    process::Command cmd;
    cmd.program = program;
    cmd.args = args;
    cmd.env = process::Environment::current();
    for (const auto& [name, value] : env) cmd.env.set(name, value);
    std::size_t bytes = kDefaultJobOutputLimit;
    // A limit of 0 is raised to 1 byte, and one too big for size_t is cut to SIZE_MAX.
    if (limit) bytes = *limit == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(*limit, SIZE_MAX));
    return start_job(table, executor, job_label(program, args), std::move(cmd), std::move(folder),
                     std::move(session), bytes, true, std::move(tab), starter);
}

asio::awaitable<void> kill_job(JobTable& table, std::uint32_t id, std::string session) {
    auto handles = table.find(id, session);
    if (!handles) co_return;
    {
        // Held through the wait, because async_wait needs the Child to stay in place and a second
        // stopper must not interfere.
        auto guard = co_await handles->child->lock.lock();
        if (handles->child->child.kill()) (void)co_await handles->child->child.async_wait();
    }
    // Our reference goes first, so the table's may be the last one and the process object is
    // released inside mark_job_stopped, after its lock.
    handles.reset();
    table.mark_job_stopped(id, session);
}

asio::awaitable<void> stop_job_group(JobTable& table, std::uint32_t id, std::chrono::milliseconds grace) {
    auto handles = table.find_any(id);
    if (!handles) co_return;
    {
        auto guard = co_await handles->child->lock.lock();
        (void)co_await handles->child->child.async_kill_group(grace);
    }
    // The group's end closes its pipes, but the last bytes may still be unread; waiting here gets
    // them into the output before the job is marked stopped, within the time limit.
    co_await wait_output_drained(handles->readers);
    const std::string owner = handles->session;
    handles.reset();
    table.mark_job_stopped(id, owner);
}

asio::awaitable<void> kill_every_job(JobTable& table) {
    for (auto& [id, session] : table.every_job()) co_await kill_job(table, id, std::move(session));
}

// Returns alike whether the readers finished or the limit passed, which can happen when a process
// outside the group still holds a pipe open.
asio::awaitable<void> wait_output_drained(std::shared_ptr<JobReaders> readers,
                                          std::chrono::milliseconds limit) {
    auto wait_zero = [](std::shared_ptr<JobReaders> r) -> asio::awaitable<void> {
        for (;;) {
            // Registers before reading the count: a reader finishing between the two would
            // otherwise notify nobody, and the wait would run to its limit.
            auto registration = r->drained.listen();
            if (r->running.load() == 0) co_return;
            co_await registration.wait();
        }
    };
    auto waiting = wait_zero(readers);
    (void)co_await async::with_timeout(std::move(waiting), limit);
}

// Decodes a wait status by hand: low seven bits the signal, the next byte the exit code. 256 gives
// code 1; 139 is signal 11 with the core bit 128, which the mask drops, giving "SIG11". 127, the
// mark of a stopped process, sets neither exited nor a signal.
ExitStatusInfo exit_status_info(int raw_wait_status) {
    ExitStatusInfo info;
    int s = raw_wait_status & 0x7f;
    info.exited = s == 0;
    info.code = static_cast<std::uint8_t>((raw_wait_status >> 8) & 0xff);
    if (s >= 1 && s <= 126) {
        switch (s) {
            case 2:
                info.signal = "SIGINT";
                break;
            case 9:
                info.signal = "SIGKILL";
                break;
            case 15:
                info.signal = "SIGTERM";
                break;
            default:
                info.signal = fmt::format("SIG{}", s);
        }
    }
    return info;
}

// Rebuilds a status word for the overload above: code 3 becomes 768, signal 15 stays 15. code() is
// read only when no signal is set, so it holds a value.
ExitStatusInfo exit_status_info(const process::ExitStatus& status) {
    if (auto sig = status.signal()) return exit_status_info(*sig & 0x7f);
    return exit_status_info((*status.code() & 0xff) << 8);
}

}  // namespace trelvin::process
