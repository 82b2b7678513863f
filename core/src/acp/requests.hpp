#pragma once
// The agent's own requests: permission, files and terminals. Permission and
// file requests and the start of a terminal go to the host; everything after
// that works on the job table, since an agent's terminal is a background job.
#include "acp/connection.hpp"
#include "acp/host.hpp"
#include "acp/messages.hpp"
#include "calls/call_context.hpp"
#include "process/jobs.hpp"

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trelvin::acp {

using RequestOutcome = std::expected<ordered_json, RequestFailure>;

// Answers one request of the agent: a result value, or a failure whose code
// is -32601 for an unknown method, -32602 for unusable params and -32603 when
// handling it failed.
boost::asio::awaitable<RequestOutcome> handle_agent_request(std::shared_ptr<AcpConnection> connection,
                                                            std::string method, ordered_json params,
                                                            std::shared_ptr<AcpHost> host,
                                                            calls::CallContext context);

std::vector<PermissionOption> read_permission_options(const ordered_json& params);
ordered_json permission_outcome(const std::optional<std::string>& chosen);
// Whether the chosen id names an offered option whose kind begins with "allow".
bool permission_allows(const std::optional<std::string>& chosen,
                       const std::vector<PermissionOption>& options);

std::expected<std::uint32_t, RequestFailure> terminal_id_param(const ordered_json& params);
std::vector<std::string> terminal_args(const ordered_json& args);
std::vector<std::pair<std::string, std::string>> terminal_env(const ordered_json& env);
ordered_json exit_status_json(const process::ExitStatusInfo& info);

}  // namespace trelvin::acp
