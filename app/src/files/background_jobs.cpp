/*
 * Gathers shell jobs and agents' tasks into one list and stops either kind by its id. Listing
 * first marks ended shell jobs as stopped, then copies the rows, reads the tasks' output files on
 * the blocking pool and sorts last, since outputs are matched to rows by position. Stopping looks
 * among the tasks first and turns to the job table only when no task has the id.
 */
#include "files/background_jobs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "acp/session.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/session.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::files {

namespace asio = boost::asio;

// Each inner pair starts with a string, so the braces build an object, not an array; the keys keep
// this order.
json::ordered_json to_json(const AgentJob& job) {
    return json::ordered_json{{"id", job.id},
                              {"command", job.command},
                              {"session", job.session},
                              {"started", job.started},
                              {"output", job.output}};
}

std::string read_output_tail(const std::filesystem::path& path) {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return {};
    struct stat st {};
    // Asked of the open descriptor, so type and size belong to the very file that is read below.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // For a file of 5000 bytes, start is 904 and from is 901, so 4099 bytes are read; a file of up
    // to 4096 bytes is read whole.
    const std::uint64_t start = size > kOutputTailBytes ? size - kOutputTailBytes : 0;
    // Up to three bytes before the cut, for the start of a character it splits.
    const std::uint64_t from = start >= 3 ? start - 3 : 0;
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    std::size_t got = 0;
    // pread may return fewer bytes than asked, so it is repeated. A file that shrank meanwhile
    // ends the loop early, and the resize drops the unfilled zeros.
    while (got < tail.size()) {
        ssize_t n = ::pread(fd.get(), tail.data() + got, tail.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    tail.resize(got);
    // The cut's place inside tail, 3 in the example above. If a four-byte character began at byte
    // 902, it steps back to 1 and that character stays whole.
    std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(start - from), tail.size());
    while (at > 0 && at < tail.size() && util::is_utf8_continuation(tail[at])) --at;
    tail.erase(0, at);
    if (!util::is_valid_utf8(tail)) return {};
    return tail;
}

namespace {

// Marks stopped every shell job whose process has ended (or cannot be asked).
asio::awaitable<void> reap_ended_jobs(process::JobTable& jobs) {
    for (const auto& [id, owner] : jobs.every_job()) {
        auto handles = jobs.find(id, owner);
        if (!handles) continue;
        bool ended = false;
        {
            // The lock lives in the child the handles lead to, so the guard must be gone before
            // they are reset.
            auto guard = co_await handles->child->lock.lock();
            auto status = handles->child->child.try_wait();
            // An error or an exit status counts as ended; an empty result means the process still
            // runs.
            ended = !status || status->has_value();
        }
        handles.reset();
        if (ended) jobs.mark_job_stopped(id, owner);
    }
}

}  // namespace

asio::awaitable<std::vector<AgentJob>> background_jobs(async::Runtime& runtime, process::JobTable& jobs,
                                                       sessions::HostedAgents& tasks) {
    co_await reap_ended_jobs(jobs);
    std::vector<AgentJob> rows;
    for (process::JobInfo& job : jobs.list_every_job())
        rows.push_back(AgentJob{job.id, std::move(job.label), std::move(job.session), job.started,
                                std::move(job.output)});
    // Task rows start here: with three shell jobs, outputs[0] belongs to rows[3].
    const std::size_t first_task = rows.size();
    std::vector<std::optional<std::string>> files;
    for (auto& [key, task] : tasks.tasks()) {
        rows.push_back(AgentJob{key, std::move(task.command), std::move(task.session), task.started, {}});
        files.push_back(std::move(task.output));
    }
    // The files are the agents' to name: read off the I/O threads and out of
    // the table's lock.
    auto read_tails = [files = std::move(files)] {
        std::vector<std::string> out;
        // A task without a file still adds an empty text, which keeps outputs and rows in step.
        for (const auto& file : files) out.push_back(file ? read_output_tail(*file) : std::string());
        return out;
    };
    auto outputs = co_await runtime.run_blocking(std::move(read_tails));
    for (std::size_t i = 0; i < outputs.size(); ++i) rows[first_task + i].output = std::move(outputs[i]);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AgentJob& a, const AgentJob& b) { return a.started > b.started; });
    co_return rows;
}

asio::awaitable<std::expected<json::ordered_json, std::string>> stop_job(sessions::SessionsManager& manager,
                                                                         process::JobTable& jobs,
                                                                         sessions::HostedAgents& tasks,
                                                                         std::uint32_t id,
                                                                         std::chrono::milliseconds grace) {
    if (auto task = tasks.take(id)) {
        auto tab = co_await sessions::find_session(manager, task->session);
        if (!tab) co_return std::unexpected(std::string(sessions::kNoSession));
        std::shared_ptr<sessions::HostedAgent> agent;
        {
            // Only the pointer is copied under the read guard. The copy keeps the agent alive
            // through the wait for its answer, with the slot already let go.
            auto slot = co_await tab->hosted.read();
            agent = *slot;
        }
        if (!agent || !agent->connection) co_return json::ordered_json(nullptr);
        auto answer = co_await acp::stop_async_task(*agent->connection, agent->session_id, task->task);
        if (!answer) co_return std::unexpected(answer.error().message());
        co_return json::ordered_json(nullptr);
    }
    // The whole group: stopping `sh -c 'npm run dev'` stops the server too.
    co_await process::stop_job_group(jobs, id, grace);
    co_return json::ordered_json(nullptr);
}

}  // namespace trelvin::app::files
