#pragma once
// Starting an agent program and the tasks that read from it. The reader of
// its standard output completes waiting requests, hands session updates to
// the host in the agent's order, and runs each of the agent's own requests as
// a task of its own, so a permission waiting for the person or a long
// terminal wait never holds up the lines after it. Output lines that are not
// JSON are kept beside the tail of its standard error. When the output ends
// (or a line is not UTF-8), or the agent's own process exits while something
// it started still holds the pipes, the agent's process group is ended and
// the waiting requests fail with those last lines.
#include "acp/connection.hpp"
#include "acp/host.hpp"
#include "calls/call_context.hpp"
#include "process/jobs.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trelvin::acp {

struct SpawnOptions {
    AcpTimings timings{};
    // Where the agent's terminals live; the process-wide table when null.
    process::JobTable* jobs = nullptr;
    // The caller the host operations are made for: the tab the agent belongs
    // to. The session is filled in from each message's "sessionId".
    calls::CallContext context{};
    // Echo each line of the agent's standard error, and each line of its
    // standard output that is not JSON, as "acp: {line}".
    bool echo_stderr = true;
    // Starts the agent program (confined); a plain start when empty.
    process::Starter starter{};
};

// Starts `program` with `args`, the application's environment with NO_COLOR
// "1" and then `env` applied (a later pair wins) and PATH set to
// extended_path(), all three
// standard streams piped, in `cwd` when given. The agent leads a process
// group of its own so closing it ends everything it started. Tasks run on
// `executor` (the runtime's io_context executor).
Result<std::shared_ptr<AcpConnection>> spawn_agent(
    const boost::asio::any_io_executor& executor, const std::string& program,
    const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
    std::optional<std::filesystem::path> cwd, std::shared_ptr<AcpHost> host, SpawnOptions options = {});

// Closes, all at once, every agent this process started and still holds
// (whoever holds it: a tab, a sign-in, a one-shot prompt) with `reason`;
// completes once each close is done. For the application's end.
boost::asio::awaitable<void> close_every_agent(std::string reason);

}  // namespace trelvin::acp
