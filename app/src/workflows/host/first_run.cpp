/*
 * Lowers a tab to the ask level for an imported workflow's first run and puts its earlier level
 * back afterwards. Setting raises the tab's first_run_ask flag, applies Ask where needed and
 * stores the earlier level; restoring takes that entry out, clears the flag and applies the level.
 * The two halves meet in one process-wide map keyed by session id, so a restore that finds no
 * entry leaves the tab alone.
 */
#include "workflows/host/first_run.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "sessions/manager.hpp"
#include "tabs/tab_settings.hpp"

namespace trelvin::app::workflows {

namespace asio = boost::asio;
using approvals::ApprovalLevel;

namespace {

// A missing key means that nothing was set aside for the session; a key holding nullopt means a
// first run was set up but there is no level to put back.
struct FirstRunLevels {
    std::mutex mutex;
    std::map<std::string, SetAsideLevel, std::less<>> levels;
};

FirstRunLevels& first_run_levels() {
    static FirstRunLevels levels;
    return levels;
}

}  // namespace

std::optional<SetAsideLevel> set_aside_level_of(const std::string& session) {
    auto& store = first_run_levels();
    std::lock_guard lock(store.mutex);
    auto it = store.levels.find(session);
    if (it == store.levels.end()) return std::nullopt;
    return it->second;
}

asio::awaitable<std::optional<std::string>> set_first_run_ask(sessions::Session& tab) {
    {
        auto held = co_await tab.state.write();
        held->first_run_ask = true;
    }
    auto level_op = approvals::tab_approval_level(tab);
    const std::optional<ApprovalLevel> level = co_await std::move(level_op);
    // An unknown level is treated as one to lower: asking is the safe side.
    const bool asks = level == ApprovalLevel::Ask;
    if (!asks) {
        auto apply_op = tabs::apply_tab_level(tab, ApprovalLevel::Ask);
        auto applied = co_await std::move(apply_op);
        if (!applied) {
            {
                auto held = co_await tab.state.write();
                held->first_run_ask = false;
            }
            co_return fmt::format(
                "This workflow was imported, so its first run asks before each agent action, but this tab "
                "could not be set to ask: {}",
                applied.error());
        }
    }
    // No co_await follows this lock, so the mutex is never held across a suspension, after which
    // the coroutine could resume on another thread.
    auto& store = first_run_levels();
    std::lock_guard lock(store.mutex);
    // A second call would already see Ask and store nullopt, so overwriting the entry would lose
    // the level the first call set aside.
    if (!store.levels.contains(tab.id)) {
        // An unknown level is not restored: the tab stays at ask.
        SetAsideLevel aside;
        if (!asks && level) aside = *level;
        store.levels.emplace(tab.id, aside);
    }
    co_return std::nullopt;
}

asio::awaitable<void> restore_tab_level_after_first_run(WorkflowServices& app, std::string session) {
    std::optional<SetAsideLevel> entry;
    {
        auto& store = first_run_levels();
        std::lock_guard lock(store.mutex);
        // The entry is erased under the same lock that found it, so of two restores for one
        // session only one acts on it.
        if (auto it = store.levels.find(session); it != store.levels.end()) {
            entry = it->second;
            store.levels.erase(it);
        }
    }
    if (!entry) co_return;
    auto tab = co_await sessions::find_session(*app.sessions, session);
    if (!tab) co_return;
    {
        auto held = co_await tab->state.write();
        held->first_run_ask = false;
    }
    if (!*entry) co_return;
    auto apply_op = tabs::apply_tab_level(*tab, **entry);
    auto applied = co_await std::move(apply_op);
    if (!applied)
        std::fprintf(stderr, "warning: workflow first run: could not put %s back to %s: %s\n",
                     session.c_str(), std::string(approvals::level_text(**entry)).c_str(),
                     applied.error().c_str());
}

}  // namespace trelvin::app::workflows
