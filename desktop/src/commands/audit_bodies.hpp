#pragma once
// The bodies of the audit-log rows: the newest records and the decisions of
// a time window, read from the audit log of the application state.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>

#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using AuditState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> audit_tail(AuditState state, std::optional<std::uint64_t> limit);
boost::asio::awaitable<CommandResult> audit_counts(AuditState state, std::uint64_t since_ms,
                                                   std::optional<std::uint64_t> until_ms);

}  // namespace trelvin::desktop
