/*
 * Reports the build output in the application's worktrees and frees what is unused. Both commands
 * start from the folders of the open tabs, and freeing ends with a fresh report so the page can
 * redraw from one answer.
 */
#include <cstdint>
#include <utility>

#include "archive/build_output.hpp"
#include "archive/listing.hpp"
#include "commands/archive_bodies.hpp"
#include "git/worktrees.hpp"
#include "json/written.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;
using json::ordered_json;

asio::awaitable<CommandResult> build_output_command(ArchiveState state) {
    auto open = co_await app::archive::open_tab_folders(*state->sessions);
    auto rows =
        co_await app::archive::build_output_report(*state->runtime, git::worktrees_dir(), std::move(open));
    auto text = app::archive::write_build_output_list(rows);
    if (!text) co_return std::unexpected(text.error().message());
    co_return json::written_json(std::move(*text));
}

asio::awaitable<CommandResult> free_build_output_command(ArchiveState state) {
    auto open = co_await app::archive::open_tab_folders(*state->sessions);
    const auto root = git::worktrees_dir();
    // open is passed without a move because the report below needs it too.
    const std::uint64_t freed = co_await app::archive::free_unused_build_output(
        *state->runtime, state->tabs->background_reporter(), root, open);
    // Measured after the freeing, so the rows show what is left, while freed carries the amount
    // removed.
    auto rows = co_await app::archive::build_output_report(*state->runtime, root, std::move(open));
    co_return ordered_json{{"freed", freed}, {"rows", app::archive::build_output_json(rows)}};
}

}  // namespace trelvin::desktop
