/*
 * Builds the report on where agent tabs stand. The call first settles which tabs are meant, then
 * starts one coroutine per tab, which puts together that tab's block from its state, its live
 * discussion, its git folder and its transcript. Each block comes back through a oneshot channel,
 * and the call joins them in the order the tabs were listed. A part that cannot be had is left out
 * of its block, so one bad folder does not spoil the report.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>
#include <algorithm>
#include <set>
#include <vector>

#include "async/oneshot.hpp"
#include "async/timeout.hpp"
#include "discussions/family_tools.hpp"
#include "discussions/inputs.hpp"
#include "discussions/record.hpp"
#include "discussions/store.hpp"
#include "git/facts.hpp"
#include "git/runner.hpp"
#include "sessions/tab_status.hpp"
#include "tools/input.hpp"
#include "util/text.hpp"

namespace trelvin::app::discussions {
namespace {

namespace fs = std::filesystem;

// Each line after the first indented by two blanks.
std::string indented(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The first line gets no blanks here; answer_part puts them before it. "a", a line break and
    // "b" come out as "a", a line break and "  b".
    for (char c : text) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

// " — branch `…`" and " — <shortstat>", each left out when git cannot tell.
boost::asio::awaitable<std::string> git_part(fs::path folder) {
    std::string out;
    std::vector<std::string> args = {"rev-parse", "--abbrev-ref", "HEAD"};
    auto branch = co_await git::run_git(folder, std::move(args));
    // Without a branch the index refresh is skipped as well, but the shortstat is still tried, so
    // either part can appear without the other.
    if (branch) out += fmt::format(" — branch `{}`", *branch);
    // A worktree just made would otherwise have its files hashed at every check.
    if (branch) co_await git::refresh_index(folder);
    auto changes = co_await git::diff_shortstat(folder);
    if (changes) out += fmt::format(" — {}", *changes);
    co_return out;
}

std::string discussion_part(const Discussion& d) {
    // Capped for display: a round in progress of 4 with a limit of 3 reads "round 3 of 3".
    const std::size_t round = std::min<std::size_t>(round_in_progress(d), d.max_rounds);
    return fmt::format(" — in discussion {}, round {} of {}, floor: {}", d.id, round, d.max_rounds,
                       floor_holder(d));
}

std::string answer_part(const sessions::Session& tab) {
    const auto entries = tab.transcript.entries();
    // Searches from the newest entry back, so the later of an answer and an error is shown and
    // entries of other roles are passed over. An error that follows an answer hides that answer.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->role == sessions::TranscriptRole::Agent) return "\n  latest answer:\n  " + indented(it->text);
        if (it->role == sessions::TranscriptRole::Error) return "\n  error:\n  " + indented(it->text);
    }
    return "\n  (no answer yet)";
}

boost::asio::awaitable<std::string> tab_block(TabToolsContext context, sessions::SessionPtr tab) {
    std::string agent_name;
    std::string title;
    std::string agent;
    sessions::TabStatus status = sessions::TabStatus::Idle;
    std::optional<fs::path> folder;
    {
        // The fields are copied out so that the state guard ends with this scope. Held further, it
        // would span the discussion lookup and git, which may take up to kCheckGitDeadline.
        auto state = co_await tab->state.read();
        agent_name = state->agent_name;
        title = state->title;
        agent = state->acp_agent.value_or("claude");
        status = state->status;
        folder = state->space;
    }
    std::string block =
        fmt::format("[{}] {} — {} — {}", agent_name, title, agent, sessions::status_word(status));
    if (context.discussions) {
        auto live = co_await live_discussion_of(*context.discussions, agent_name);
        if (live) block += discussion_part(*live);
    }
    if (folder) {
        // A repository that makes git hang costs its own part, not the call.
        auto git = co_await async::with_timeout(git_part(*folder), kCheckGitDeadline);
        // Empty after the deadline, and then the branch is lost too, even if it had been read in
        // time.
        if (git) block += *git;
    }
    block += answer_part(*tab);
    co_return block;
}

// Runs detached on its own strand, so it takes the context and the tab by value: its copies do not
// depend on how long the call that started it lives.
boost::asio::awaitable<void> fill_block(TabToolsContext context, sessions::SessionPtr tab,
                                        async::OneshotSender<std::string> out) {
    auto block = co_await tab_block(std::move(context), std::move(tab));
    out.send(std::move(block));
}

// Answers at once with a snapshot: a tab that is still working is reported as such and not waited
// for.
class CheckTabsTool final : public tools::AgentTool {
public:
    explicit CheckTabsTool(TabToolsContext context) : context_(std::move(context)) {}

    std::string name() const override { return "check_tabs"; }
    std::string description() const override {
        return "See where agent tabs are: status (idle, working, blocked on an approval — one only the "
               "person "
               "can give; those for you arrive as messages, are listed at the end while they wait, and you "
               "answer them with answer_approval — done, failed), provider, branch, what changed since the "
               "default branch, and the tab's latest answer. Pass tabs by agent name (\"agent-12\"), or none "
               "for every tab. Use it to follow tabs you opened, gather their results, and decide when to "
               "open a reviewer with open_tabs `review_of`. It does not wait: if tabs are still working, say "
               "so and check again later. Refer to tabs by agent name, the name the person sees. The first "
               "line names your own tab: use that name for yourself.";
    }
    json::ordered_json input_schema() const override { return check_input_schema(); }

    boost::asio::awaitable<tools::ToolOutput> call(json::ordered_json args,
                                                   calls::CallContext call) override {
        auto input = tools::read_input<CheckInput>(args);
        if (!input) co_return std::move(input.error());
        auto& manager = context_.tabs->manager();
        std::set<std::string> wanted;
        for (const auto& name : input->tabs) {
            // One unknown name refuses the whole call before any git work starts.
            auto tab = co_await sessions::resolve_tab(manager, name);
            if (!tab)
                co_return tools::error_result(
                    fmt::format("No tab `{}`. Pass tabs by agent name, or none for all.", util::trim(name)));
            // Kept by id, so naming a tab twice still gives one block.
            wanted.insert(tab->id);
        }
        auto open = co_await sessions::list_sessions(manager);
        // No names means every open tab. A named tab that closed since it was resolved is simply
        // missing from the list.
        if (!input->tabs.empty())
            std::erase_if(open, [&](const sessions::SessionPtr& tab) { return !wanted.contains(tab->id); });
        if (open.empty()) co_return tools::error_result("No tabs are open.");

        // Git runs for every tab at once; the blocks keep rail order.
        std::vector<async::OneshotReceiver<std::string>> pending;
        for (const auto& tab : open) {
            auto [sender, receiver] = async::oneshot<std::string>();
            boost::asio::co_spawn(manager.runtime().make_strand(),
                                  fill_block(context_, tab, std::move(sender)), boost::asio::detached);
            pending.push_back(std::move(receiver));
        }
        std::vector<std::string> blocks;
        // Received in starting order, not finishing order; a block that is ready early waits in
        // its channel. The total wait follows the slowest tab: three hanging repositories cost
        // about 20 seconds, not 60.
        for (auto& receiver : pending) {
            auto block = co_await receiver.recv();
            if (block) blocks.push_back(std::move(*block));
        }
        if (blocks.empty()) co_return tools::error_result("No tabs are open.");

        std::string report;
        // A call that comes from no tab has no caller, and the report then starts with the first
        // block.
        auto caller = co_await calling_agent(manager, call);
        if (caller && !caller->agent_name.empty())
            report = fmt::format("You are {}.\n\n", caller->agent_name);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (i > 0) report += "\n\n";
            report += blocks[i];
        }
        co_return tools::text_result(std::move(report));
    }

private:
    TabToolsContext context_;
};

}  // namespace

std::shared_ptr<tools::AgentTool> make_check_tabs_tool(TabToolsContext context) {
    return std::make_shared<CheckTabsTool>(std::move(context));
}

}  // namespace trelvin::app::discussions
