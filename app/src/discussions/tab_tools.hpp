#pragma once
// The tools by which an agent works with other tabs, offered through the tool
// bridge to the tab it serves, and the lookups that tell them which tab calls.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "calls/call_context.hpp"
#include "cancel/cancel.hpp"
#include "sessions/manager.hpp"
#include "tabs/services.hpp"
#include "tools/registry.hpp"

namespace trelvin::app::approvals {
struct Approvals;
struct Questions;
}  // namespace trelvin::app::approvals

namespace trelvin::app::discussions {

struct Discussions;

// What every tab tool but flag reaches the application through; the
// discussions' handle on the application too.
struct TabToolsContext {
    std::shared_ptr<tabs::TabServices> tabs;
    // None: no discussion tools.
    std::shared_ptr<Discussions> discussions;
    // Fired at quit: the stall watchers end on it.
    std::shared_ptr<CancelToken> shutdown;
    // review_reply, for a tab with a folder.
    std::shared_ptr<tools::AgentTool> review_reply = nullptr;
    // None: no answer_approval.
    std::shared_ptr<approvals::Approvals> approvals = nullptr;
    // Where open_tabs asks the person past its bound; none: it refuses.
    std::shared_ptr<approvals::Questions> questions = nullptr;
};

// Adds the tab tools to a tab's registry.
void register_tab_tools(tools::ToolRegistry& registry, const TabToolsContext& context);

// The tab whose agent made the call: none outside a tab's tool call or when
// that tab is closed. The manager tab has neither group nor folder.
struct CallerTab {
    std::string id;
    std::optional<std::string> group;
    std::optional<std::string> folder;
};
boost::asio::awaitable<std::optional<CallerTab>> calling_tab(sessions::SessionsManager& manager,
                                                             const calls::CallContext& call);

// A folder the caller could already reach: inside its own folder, an open
// tab's folder, or a worktree of its repository. Compared as real paths, on
// the blocking pool: a ".." or a link in the folder given cannot pass for one
// of these.
boost::asio::awaitable<bool> within_reach(tabs::TabServices& services, const std::optional<CallerTab>& caller,
                                          std::filesystem::path folder);

struct CallingAgent {
    std::string agent_name;
    sessions::SessionPtr tab;
};
boost::asio::awaitable<std::optional<CallingAgent>> calling_agent(sessions::SessionsManager& manager,
                                                                  const calls::CallContext& call);

}  // namespace trelvin::app::discussions
