#pragma once
// The host of an agent that speaks as Tibbet (and of the options probe): it
// forwards the agent's message text to the chat of the turn it answers and
// refuses everything else the agent asks for. Nothing is ever allowed.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/host.hpp"
#include "events/event_sink.hpp"

namespace trelvin::app::roster {

inline constexpr std::string_view kNoFileReads = "Tibbet does not read files.";
inline constexpr std::string_view kNoFileWrites = "Tibbet does not write files.";
inline constexpr std::string_view kNoCommands = "Tibbet does not run commands.";

// Tibbet's working folder: "tibbet" in the data folder.
std::filesystem::path tibbet_folder();

class HrAgentHost final : public acp::AcpHost {
public:
    // `events` must outlive the agent the host is given to (the
    // application's sink does: every agent is closed at its end).
    HrAgentHost(events::EventSink* events, std::uint64_t chat_id) : events_(events), chat_id(chat_id) {}

    boost::asio::awaitable<void> on_session_update(acp::SessionUpdate update,
                                                   calls::CallContext context) override;
    boost::asio::awaitable<std::optional<std::string>> request_permission(
        json::ordered_json tool_call, std::vector<acp::PermissionOption> options,
        calls::CallContext context) override;
    boost::asio::awaitable<Result<std::string>> read_text_file(std::string path,
                                                               std::optional<std::uint32_t> line,
                                                               std::optional<std::uint32_t> limit,
                                                               calls::CallContext context) override;
    boost::asio::awaitable<Result<void>> write_text_file(std::string path, std::string content,
                                                         calls::CallContext context) override;
    boost::asio::awaitable<Result<std::uint32_t>> create_terminal(acp::TerminalRequest request,
                                                                  calls::CallContext context) override;

private:
    events::EventSink* events_;

public:
    // The turn the agent's text goes to; 0: nothing is forwarded.
    std::atomic<std::uint64_t> chat_id;
};

}  // namespace trelvin::app::roster
