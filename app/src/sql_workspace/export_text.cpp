/*
 * Asks for a path, then writes the text there through the runtime's blocking call, so that the
 * disk does not hold up other coroutines.
 */
#include "sql_workspace/export_text.hpp"

#include <fmt/format.h>

#include <utility>

#include "toml/file_edit.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;

asio::awaitable<Answer> export_text(async::Runtime& runtime, SaveChooser& chooser, std::string suggested,
                                    std::string content) {
    auto chosen = co_await chooser.choose_save_path(std::move(suggested));
    auto path = CO_TRY(std::move(chosen));
    // Cancelling is an answer, not an error.
    if (!path) co_return json::ordered_json(false);
    auto write = [path = *path, content = std::move(content)] { return toml::write_back(path, content); };
    auto wrote = co_await runtime.run_blocking(std::move(write));
    if (!wrote) {
        const CoreError& e = wrote.error();
        // An I/O error gives only the system's reason, because the path already stands before it
        // in the sentence.
        const std::string why = e.kind() == CoreError::Kind::Io ? e.io_error().message() : e.message();
        co_return std::unexpected(fmt::format("{}: {}", path->string(), why));
    }
    co_return json::ordered_json(true);
}

}  // namespace trelvin::app::sql_workspace
