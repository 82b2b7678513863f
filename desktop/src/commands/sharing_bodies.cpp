/*
 * Serves the savings counts, the share rows, the yearly summary and the PNG exports. The savings
 * rows go through the session manager and the share rows through the state's sharing part. The
 * summary rows and share_png pack their arguments into a job that owns them and hand it to the
 * runtime's blocking pool, so folder lookup and file work stay off the calling thread. Results
 * from calls with another type are unpacked here: the error is moved over, or the value becomes
 * JSON.
 */
#include "commands/sharing_bodies.hpp"

#include <fmt/format.h>

#include <utility>

#include "commands/save_dialog.hpp"
#include "ipc/person.hpp"
#include "share_kinds/preview.hpp"
#include "sharing/savings.hpp"
#include "sharing/share_json.hpp"
#include "sharing/wrapped.hpp"
#include "sql_workspace/export_text.hpp"

namespace trelvin::desktop {

boost::asio::awaitable<CommandResult> saving_counts(SavingsSessions sessions, std::int64_t since_ms) {
    co_return co_await app::sharing::saving_counts(*sessions, since_ms);
}

boost::asio::awaitable<CommandResult> tab_savings(SavingsSessions sessions, std::string session) {
    co_return co_await app::sharing::tab_savings(*sessions, session);
}

// The inner call yields nothing to return, so the reply is JSON null once it has finished. The
// before and after figures are passed on as given, with no check here that one is the larger.
boost::asio::awaitable<CommandResult> record_child_report(const AppHandle&, SavingsSessions sessions,
                                                          std::string session, std::uint64_t before,
                                                          std::uint64_t after) {
    co_await app::sharing::record_child_report(*sessions, session, before, after);
    co_return json::ordered_json();
}

boost::asio::awaitable<CommandResult> record_merged_message(const AppHandle&, SavingsSessions sessions,
                                                            std::string session) {
    co_await app::sharing::record_merged_message(*sessions, session);
    co_return json::ordered_json();
}

boost::asio::awaitable<CommandResult> share_out_body(const AppHandle&, WrappedState state,
                                                     std::optional<std::string> session, std::string kind,
                                                     std::string id) {
    // The result is a scrub result, not yet JSON, so it is tested for an error first and written
    // out after; dereferencing it untested would be undefined on failure.
    auto shared = co_await app::share_kinds::share_out(*state->sharing, std::move(session), std::move(kind),
                                                       std::move(id));
    if (!shared) co_return std::unexpected(std::move(shared.error()));
    co_return app::sharing::write_scrub_result_json(std::move(*shared));
}

boost::asio::awaitable<CommandResult> share_scrub_body(WrappedState state, std::vector<std::string> texts) {
    co_return co_await app::share_kinds::share_scrub(*state->sharing, std::move(texts));
}

boost::asio::awaitable<CommandResult> share_preview_body(WrappedState state,
                                                         std::optional<std::string> session, std::string kind,
                                                         std::string text) {
    co_return co_await app::share_kinds::share_preview(*state->sharing, std::move(session), std::move(kind),
                                                       std::move(text));
}

boost::asio::awaitable<CommandResult> share_import_body(CallingWindow window, const AppHandle&,
                                                        WrappedState state,
                                                        std::optional<std::string> session, std::string kind,
                                                        std::string text, std::optional<std::string> id,
                                                        std::optional<app::share_kinds::ShareScope> scope,
                                                        std::optional<bool> confirm,
                                                        std::optional<std::string> token) {
    // Comes before the request is built, so a call from another window ends here and never reaches
    // the import.
    CO_TRY_VOID(require_person(window));
    // The braces fill ShareImport by position, so the order must follow its fields. A missing
    // confirm counts as false: consent must be stated. Scope, id and token stay optional and pass
    // through as they are.
    app::share_kinds::ShareImport request{std::move(session), std::move(kind), std::move(text),
                                          std::move(id),      scope,           confirm.value_or(false),
                                          std::move(token)};
    auto imported = co_await app::share_kinds::share_import(*state->sharing, std::move(request));
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    co_return json::ordered_json();
}

namespace wrapped = app::sharing;

// Reads an array of four numbers by position, so [12, 40, 80, 24] gives left 12, top 40, width 80
// and height 24.
json::ReadResult<void> read_value(const json::Node& node, ShareRect& out) {
    if (!node->is_array()) return std::unexpected(node.invalid_type("a tuple of size 4"));
    // The length test must stay ahead of the loop, which indexes a four-entry table without a
    // bound of its own. Three elements report "invalid length 3, expected a tuple of size 4"; five
    // report "invalid length 5, expected fewer elements in array".
    if (node->size() != 4)
        return std::unexpected(node.error_after(
            fmt::format("invalid length {}, expected {}", node->size(),
                        node->size() < 4 ? "a tuple of size 4" : "fewer elements in array")));
    double* fields[] = {&out.left, &out.top, &out.width, &out.height};
    std::size_t i = 0;
    // Stops at the first element that is no number. Earlier fields are already written by then, so
    // the caller must not use the rectangle after an error.
    for (auto element : node.elements()) TRY_VOID(json::read_value(element, *fields[i++]));
    return {};
}

// Each job is made before it is awaited: g++ 12 mishandles a lambda with
// moved captures built inside the co_await expression.
boost::asio::awaitable<CommandResult> wrapped_list(WrappedState state) {
    // The listing is wrapped in a CommandResult inside the job, so the pool hands back the type
    // this body returns.
    auto job = [] { return CommandResult(wrapped::wrapped_list(wrapped::wrapped_folder())); };
    auto listed = co_await state->runtime->run_blocking(std::move(job));
    co_return listed;
}

boost::asio::awaitable<CommandResult> wrapped_save(WrappedState state, std::int32_t year,
                                                   json::ordered_json snapshot, std::string post,
                                                   std::string story, std::optional<std::string> buddy) {
    // The job owns its strings and snapshot, since it runs on another thread. It is mutable so
    // that the snapshot can be moved out of the capture, which also means it is good for one run.
    auto job = [year, snapshot = std::move(snapshot), post = std::move(post), story = std::move(story),
                buddy = std::move(buddy)]() mutable {
        // The view points into the captured buddy, which outlives the call because the closure
        // does. No buddy leaves it nullopt, distinct from an empty name.
        std::optional<std::string_view> given;
        if (buddy) given = *buddy;
        return wrapped::wrapped_save(wrapped::wrapped_folder(), year, std::move(snapshot), post, story,
                                     given);
    };
    auto saved = co_await state->runtime->run_blocking(std::move(job));
    co_return saved;
}

boost::asio::awaitable<CommandResult> wrapped_image(WrappedState state, std::int32_t year, std::string kind) {
    auto job = [year, kind = std::move(kind)] {
        return wrapped::wrapped_image(wrapped::wrapped_folder(), year, kind);
    };
    auto image = co_await state->runtime->run_blocking(std::move(job));
    co_return image;
}

boost::asio::awaitable<CommandResult> wrapped_delete(WrappedState state, std::int32_t year) {
    auto job = [year] { return wrapped::wrapped_delete(wrapped::wrapped_folder(), year); };
    auto deleted = co_await state->runtime->run_blocking(std::move(job));
    co_return deleted;
}

boost::asio::awaitable<CommandResult> export_png(const AppHandle& app, std::string suggested,
                                                 std::string png) {
    // A payload that is no PNG opens no dialog.
    auto bytes = wrapped::decode_png_data_url(png);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    // The chooser is a local in this frame, so it lives through the whole export. AsGiven keeps
    // the folder part of the suggestion, which the default offer would cut down to a name in the
    // home folder.
    WindowSaveChooser chooser(app, {{"PNG image", {"png"}}}, WindowSaveChooser::Offer::AsGiven);
    // The decoded image bytes take the place of the text; export_text asks the chooser for a path
    // and handles the writing.
    co_return co_await app::sql_workspace::export_text(app.runtime(), chooser, std::move(suggested),
                                                       std::move(*bytes));
}

boost::asio::awaitable<CommandResult> share_png(WrappedState state, std::string name, std::string png,
                                                ShareRect) {
    // The rectangle would place a share sheet; this system has none.
    auto job = [name = std::move(name), png = std::move(png)] {
        // Gets the PNG still in the form the caller sent, unlike export_png, which decodes first,
        // so any decoding happens on the pool as well.
        return wrapped::share_png(wrapped::share_folder(), name, png);
    };
    auto shared = co_await state->runtime->run_blocking(std::move(job));
    co_return shared;
}

}  // namespace trelvin::desktop
