/*
 * Answers the check panel by joining the tab's state, the stored settings and the check table into
 * JSON or a refusal text. The commands that need the tab find it by session first, copy what they
 * need from its state and leave file work to the runtime's blocking runner. A check started here
 * runs as a task of its own, and its outcome reaches the panel through events and the table, not
 * through the answer.
 */
#include "review/checks/commands.hpp"

#include <utility>

#include "review/checks/after_turn.hpp"
#include "review/checks/checks.hpp"
#include "review/checks/detect.hpp"
#include "review/checks/results.hpp"
#include "review/checks/settings.hpp"
#include "review/cross_review/settings.hpp"
#include "sessions/manager.hpp"
#include "util/text.hpp"

namespace trelvin::app::review {

namespace {

namespace asio = boost::asio;

}  // namespace

// "detected" is written as null rather than left out, so the object has the same four keys in each
// answer.
json::ordered_json detected_check_json(const DetectedCheck& check) {
    return {{"group", check.group},
            {"on", check.setting.on},
            {"command", check.setting.command},
            {"detected", check.detected ? json::ordered_json(*check.detected) : json::ordered_json(nullptr)}};
}

CheckAnswer checks_command(const ReviewServices& services) {
    json::ordered_json list = json::ordered_json::array();
    for (const auto& view : services.checks->list_check_views()) list.push_back(check_view_json(view));
    return list;
}

asio::awaitable<CheckAnswer> check_settings_command(ReviewServicesPtr services, std::string session) {
    auto tab = co_await sessions::find_session(*services->sessions, session);
    if (!tab) co_return std::unexpected(std::string(kNoSuchTab));
    std::string group;
    std::optional<std::filesystem::path> folder;
    {
        auto held = co_await tab->state.read();
        group = held->group;
        folder = held->space;
    }
    // The setting's key stands where the group once did.
    auto read = [group = std::move(group), folder = std::move(folder)] {
        // Without a folder the defaults stand: the tab's group as the key, a default setting and
        // no detected command.
        DetectedCheck check;
        check.group = group;
        if (folder) {
            // Detection runs even when the setting names a command, so the panel gets both.
            check.detected = detect_check_command(*folder);
            check.setting = folder_check_setting(*folder, group);
            check.group = check_settings_key(*folder);
        }
        return check;
    };
    co_return detected_check_json(co_await services->runtime->run_blocking(std::move(read)));
}

asio::awaitable<CheckAnswer> check_set_command(ReviewServicesPtr services, std::string session,
                                               SpaceCheck choice) {
    auto tab = co_await sessions::find_session(*services->sessions, session);
    if (!tab) co_return std::unexpected(std::string(kNoSuchTab));
    std::optional<std::filesystem::path> folder;
    {
        auto held = co_await tab->state.read();
        folder = held->space;
    }
    if (!folder) co_return std::unexpected(std::string(kNoFolderToCheck));
    // Blanks alone become an empty command, which check_plan takes as a request to detect one.
    choice.command = std::string(util::trim(choice.command));
    auto write = [folder = std::move(*folder), choice = std::move(choice)] {
        return set_space_check(check_settings_key(folder), choice);
    };
    auto written = co_await services->runtime->run_blocking(std::move(write));
    if (!written) co_return std::unexpected(std::move(written.error()));
    // The answer is read back from the settings, so it shows what a later check will find rather
    // than what was sent.
    co_return co_await check_settings_command(std::move(services), std::move(session));
}

asio::awaitable<CheckAnswer> check_now_command(ReviewServicesPtr services, std::string session, bool trust) {
    auto tab = co_await sessions::find_session(*services->sessions, session);
    if (!tab) co_return std::unexpected(std::string(kNoSuchTab));
    // A view in "ask" does not refuse, which lets the person answer it by coming here again with
    // `trust` set.
    if (auto view = services->checks->check_view_of_tab(tab->id); view && view->state == CheckState::Checking)
        co_return std::unexpected(std::string(kCheckRunning));
    // Planned here so that a refusal reaches the caller. The task plans again when it runs,
    // because the tab or its setting may have changed by then; refusals from that point go to
    // standard error.
    auto plan = co_await check_plan(*services, tab, true);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    services->runtime->spawn(check_now_task(services, tab, trust));
    co_return json::ordered_json(nullptr);
}

CheckAnswer check_skip_command(const ReviewServices& services, const std::string& session) {
    auto view = services.checks->check_view_of_tab(session);
    if (!view) return std::unexpected(std::string(kNoCheckToSkip));
    // Only the view changes. The fingerprint stays in the table, so the same change set is not
    // begun again unless a check is forced.
    view->state = CheckState::Skipped;
    view->summary = "Check skipped";
    services.checks->replace_check_view(*view);
    emit_check_event(*services.events, *view);
    return json::ordered_json(nullptr);
}

}  // namespace trelvin::app::review
