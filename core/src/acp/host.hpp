#pragma once
// AcpHost: whoever starts an agent hands it the agent's updates and requests
// through this interface. The desktop implements it for a tab's agent; the HR
// desk chat and one-shot prompts have their own. Every operation gets the
// calling context (the tab the agent belongs to, the agent's session, origin
// "agent").
#include "acp/updates.hpp"
#include "calls/call_context.hpp"
#include "error/error.hpp"
#include "json/value.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trelvin::acp {

// One choice offered by a permission request.
struct PermissionOption {
    std::string option_id{};
    std::string name{};
    std::string kind{};  // "allow_once", "allow_always", "reject_once", ...
    bool operator==(const PermissionOption&) const = default;
};

// What terminal/create asks to run.
struct TerminalRequest {
    std::string command{};
    std::vector<std::string> args{};
    std::vector<std::pair<std::string, std::string>> env{};
    std::optional<std::string> cwd{};
    std::optional<std::uint64_t> output_byte_limit{};
    // The session the job must be started under. The connection scopes the
    // agent's session to itself, so only this agent finds the terminal again.
    std::string job_session{};
};

class AcpHost {
public:
    virtual ~AcpHost() = default;

    // Called for every update in the agent's order; the reader waits for it,
    // so it must not wait for anything that needs the same connection's reader.
    virtual boost::asio::awaitable<void> on_session_update(SessionUpdate update,
                                                           calls::CallContext context) = 0;

    // The id of the chosen option, or none when nothing was chosen. A
    // session/cancel of the session ends the wait (the agent then hears
    // "cancelled").
    virtual boost::asio::awaitable<std::optional<std::string>> request_permission(
        json::ordered_json tool_call, std::vector<PermissionOption> options, calls::CallContext context) = 0;

    // The text from `line` on (1 or none: from the start), at most `limit` lines.
    virtual boost::asio::awaitable<Result<std::string>> read_text_file(std::string path,
                                                                       std::optional<std::uint32_t> line,
                                                                       std::optional<std::uint32_t> limit,
                                                                       calls::CallContext context) = 0;

    virtual boost::asio::awaitable<Result<void>> write_text_file(std::string path, std::string content,
                                                                 calls::CallContext context) = 0;

    // Starts the command as a background job under request.job_session
    // (start_agent_command in process/jobs.hpp) and returns its job id, which
    // the agent sees as the terminal id.
    virtual boost::asio::awaitable<Result<std::uint32_t>> create_terminal(TerminalRequest request,
                                                                          calls::CallContext context) = 0;
};

}  // namespace trelvin::acp
