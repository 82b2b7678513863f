/*
 * Answers questions about one archived branch. Each command first looks up the entry for the id
 * among the archived tabs, then hands that entry to the reading call and turns the outcome into
 * JSON. An id that cannot be resolved ends the command with the lookup's error, before the branch
 * is read.
 */
#include <utility>

#include "archive/branch_facts.hpp"
#include "archive/listing.hpp"
#include "commands/archive_bodies.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;

asio::awaitable<CommandResult> archive_changes_command(ArchiveState state, std::string id) {
    // The lookup runs anew on each call, so the entry reflects the archive as it is now and not as
    // it was when the page listed it.
    auto entry =
        co_await app::archive::find_archived(*state->sessions, *state->services->archive, std::move(id));
    if (!entry) co_return std::unexpected(std::move(entry.error()));
    auto files = co_await app::archive::archive_changes(std::move(*entry));
    if (!files) co_return std::unexpected(std::move(files.error()));
    co_return app::archive::changed_files_json(*files);
}

asio::awaitable<CommandResult> archive_file_diff_command(ArchiveState state, std::string id,
                                                         std::string file) {
    auto entry =
        co_await app::archive::find_archived(*state->sessions, *state->services->archive, std::move(id));
    if (!entry) co_return std::unexpected(std::move(entry.error()));
    // The entry is moved away here and must not be used afterwards; file goes along as the page
    // sent it.
    auto diff = co_await app::archive::archive_file_diff(std::move(*entry), std::move(file));
    if (!diff) co_return std::unexpected(std::move(diff.error()));
    co_return json::ordered_json(std::move(*diff));
}

asio::awaitable<CommandResult> archive_facts_command(ArchiveState state, std::string id) {
    auto entry =
        co_await app::archive::find_archived(*state->sessions, *state->services->archive, std::move(id));
    if (!entry) co_return std::unexpected(std::move(entry.error()));
    auto facts = co_await app::archive::archive_facts(std::move(*entry));
    if (!facts) co_return std::unexpected(std::move(facts.error()));
    // The facts are only reported; acting on them is left to the caller.
    co_return app::archive::archive_facts_json(*facts);
}

}  // namespace trelvin::desktop
