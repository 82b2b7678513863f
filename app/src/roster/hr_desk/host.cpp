/*
 * Answers the calls an agent makes on its host while it speaks as Tibbet. Message text becomes
 * "hr-chat" pieces for the turn whose id is in chat_id, which can change between turns while the
 * host stays the same. Permission, file and terminal requests are answered at once with a refusal.
 */
#include "roster/hr_desk/host.hpp"

#include <variant>

#include "paths/paths.hpp"
#include "roster/hr_desk/persona.hpp"
#include "tabs/oneshot.hpp"

namespace trelvin::app::roster {

std::filesystem::path tibbet_folder() { return paths::data_dir() / "tibbet"; }

boost::asio::awaitable<void> HrAgentHost::on_session_update(acp::SessionUpdate update, calls::CallContext) {
    const auto* chunk = std::get_if<acp::AgentMessageChunk>(&update);
    // Read once, so the test for 0 and the event use the same id even if chat_id changes
    // meanwhile.
    const std::uint64_t id = chat_id.load();
    // Updates other than message text are dropped here, as is text that arrives while no turn is
    // set.
    if (!chunk || id == 0 || !events_) co_return;
    try {
        events_->emit(std::string(kHrChatEvent), hr_piece_json(id, chunk->text));
    } catch (...) {
    }
}

boost::asio::awaitable<std::optional<std::string>> HrAgentHost::request_permission(
    json::ordered_json, std::vector<acp::PermissionOption> options, calls::CallContext) {
    // The answer is picked from the options the agent offered; the tool call itself is not looked
    // at.
    co_return tabs::refusing_option(options);
}

boost::asio::awaitable<Result<std::string>> HrAgentHost::read_text_file(std::string,
                                                                        std::optional<std::uint32_t>,
                                                                        std::optional<std::uint32_t>,
                                                                        calls::CallContext) {
    // The refusal is an error result with a plain sentence; path and range are ignored.
    co_return std::unexpected(CoreError::provider(std::string(kNoFileReads)));
}

boost::asio::awaitable<Result<void>> HrAgentHost::write_text_file(std::string, std::string,
                                                                  calls::CallContext) {
    co_return std::unexpected(CoreError::provider(std::string(kNoFileWrites)));
}

boost::asio::awaitable<Result<std::uint32_t>> HrAgentHost::create_terminal(acp::TerminalRequest,
                                                                           calls::CallContext) {
    co_return std::unexpected(CoreError::provider(std::string(kNoCommands)));
}

}  // namespace trelvin::app::roster
