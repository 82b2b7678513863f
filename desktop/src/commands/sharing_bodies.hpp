#pragma once
// The bodies of the savings rows: the counts the usage views read and the
// two occasions the front-end reports, through the managed session manager;
// and of the yearly summary and PNG rows, whose file work runs on the
// blocking pool, never on the main thread.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/command_binding.hpp"
#include "json/record.hpp"
#include "sessions/manager.hpp"
#include "share_kinds/commands.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using SavingsSessions = Managed<app::sessions::SessionsManager>;

boost::asio::awaitable<CommandResult> saving_counts(SavingsSessions sessions, std::int64_t since_ms);
boost::asio::awaitable<CommandResult> tab_savings(SavingsSessions sessions, std::string session);
boost::asio::awaitable<CommandResult> record_child_report(const AppHandle&, SavingsSessions sessions,
                                                          std::string session, std::uint64_t before,
                                                          std::uint64_t after);
boost::asio::awaitable<CommandResult> record_merged_message(const AppHandle&, SavingsSessions sessions,
                                                            std::string session);

using WrappedState = Managed<app::state::AppState>;

// The share rows: exporting, scrubbing, previewing and importing shared
// items; only a person imports.
boost::asio::awaitable<CommandResult> share_out_body(const AppHandle&, WrappedState state,
                                                     std::optional<std::string> session, std::string kind,
                                                     std::string id);
boost::asio::awaitable<CommandResult> share_scrub_body(WrappedState state, std::vector<std::string> texts);
boost::asio::awaitable<CommandResult> share_preview_body(WrappedState state,
                                                         std::optional<std::string> session, std::string kind,
                                                         std::string text);
boost::asio::awaitable<CommandResult> share_import_body(CallingWindow window, const AppHandle&,
                                                        WrappedState state,
                                                        std::optional<std::string> session, std::string kind,
                                                        std::string text, std::optional<std::string> id,
                                                        std::optional<app::share_kinds::ShareScope> scope,
                                                        std::optional<bool> confirm,
                                                        std::optional<std::string> token);

// The button that asked for a share, in window pixels: an array of exactly
// four numbers (left, top, width, height).
struct ShareRect {
    double left = 0, top = 0, width = 0, height = 0;
};
json::ReadResult<void> read_value(const json::Node& node, ShareRect& out);

boost::asio::awaitable<CommandResult> wrapped_list(WrappedState state);
boost::asio::awaitable<CommandResult> wrapped_save(WrappedState state, std::int32_t year,
                                                   json::ordered_json snapshot, std::string post,
                                                   std::string story, std::optional<std::string> buddy);
boost::asio::awaitable<CommandResult> wrapped_image(WrappedState state, std::int32_t year, std::string kind);
boost::asio::awaitable<CommandResult> wrapped_delete(WrappedState state, std::int32_t year);
boost::asio::awaitable<CommandResult> export_png(const AppHandle& app, std::string suggested,
                                                 std::string png);
boost::asio::awaitable<CommandResult> share_png(WrappedState state, std::string name, std::string png,
                                                ShareRect rect);

}  // namespace trelvin::desktop
