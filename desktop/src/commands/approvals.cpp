/*
 * Lets a person's window answer approvals and questions and change the settings they depend on.
 * Each command checks the calling window before it touches anything, and a refused window gets
 * that check's error. The answers come straight from the registries; the settings change also
 * writes a file, so it alone is a coroutine.
 */
#include "commands/approvals.hpp"

#include "approvals/commands.hpp"
#include "approvals/questions.hpp"
#include "ipc/person.hpp"
#include "paths/paths.hpp"
#include "sync/ui_settings.hpp"

namespace trelvin::desktop {

CommandResult resolve_approval(CallingWindow window, Managed<app::approvals::Approvals> registry,
                               std::string id, bool approved, bool allow_copy,
                               std::optional<std::string> option) {
    TRY_VOID(require_person(window));
    return app::approvals::resolve_approval(*registry, id, approved, allow_copy, option);
}

CommandResult escalate_approval(CallingWindow window, Managed<app::approvals::Approvals> registry,
                                std::string id) {
    TRY_VOID(require_person(window));
    return app::approvals::escalate_approval(*registry, id);
}

boost::asio::awaitable<CommandResult> sync_settings_changed(CallingWindow window,
                                                            Managed<app::state::AppState> state,
                                                            json::ordered_json body) {
    // The CO_ form is needed because a coroutine may not use a plain return.
    CO_TRY_VOID(require_person(window));
    // The approval flow takes the settings first: if it refuses them, nothing is written. It must
    // also run before body is moved into the job below.
    auto switched = app::approvals::settings_changed(body);
    if (!switched) co_return switched;
    // The file is read and written off the I/O threads.
    auto keep = [body = std::move(body)]() -> CommandResult {
        if (auto kept = app::sync::note_settings_changed(body, paths::config_dir()); !kept)
            return std::unexpected(std::move(kept.error()));
        return nullptr;
    };
    // The job owns body, so it does not depend on this coroutine's variables while it runs on
    // another thread. Its result, null or the write error, is the command's answer.
    co_return co_await state->runtime->run_blocking(std::move(keep));
}

CommandResult resolve_question(CallingWindow window, Managed<app::state::AppState> state, std::string id,
                               std::optional<std::string> answer) {
    TRY_VOID(require_person(window));
    return app::approvals::resolve_question(*state->questions, id, answer);
}

}  // namespace trelvin::desktop
