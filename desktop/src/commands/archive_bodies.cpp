#include "commands/archive_bodies.hpp"

#include <utility>

#include "archive/listing.hpp"
#include "archive/records.hpp"
#include "json/written.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;

asio::awaitable<CommandResult> archived_command(ArchiveState state) {
    // Taken once: the listing and the in-use marks see the same tabs.
    const auto open = co_await app::archive::open_tab_folders(*state->sessions);
    auto entries = co_await app::archive::list_archived(*state->services->archive, open);
    auto text = app::archive::archived_rows_json(app::archive::archived_rows(std::move(entries), open));
    if (!text) co_return std::unexpected(text.error().message());
    co_return json::written_json(std::move(*text));
}

}  // namespace trelvin::desktop
