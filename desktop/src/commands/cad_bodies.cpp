#include "commands/cad_bodies.hpp"

#include <utility>

#include "cad/addon.hpp"
#include "cad/model_read.hpp"

namespace trelvin::desktop {

namespace cad = app::cad;

boost::asio::awaitable<CommandResult> cad_addon_install_body(const AppHandle&, CadState state) {
    auto installed = co_await cad::cad_addon_install(*state->cad);
    co_return null_or_error(installed);
}

// The status and removal touch only the add-on's own folder: the blocking
// pool keeps them off the I/O threads all the same.
boost::asio::awaitable<CommandResult> cad_addon_status_body(CadState state) {
    auto job = [] { return cad::cad_addon_status(); };
    co_return co_await state->runtime->run_blocking(std::move(job));
}

boost::asio::awaitable<CommandResult> cad_addon_remove_body(CadState state) {
    auto job = [] { return cad::cad_addon_remove(); };
    auto removed = co_await state->runtime->run_blocking(std::move(job));
    co_return null_or_error(removed);
}

boost::asio::awaitable<CommandResult> cad_read_model_body(CadState state, std::string path) {
    auto bytes = co_await cad::cad_read_model(*state->cad, std::move(path));
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    co_return raw_bytes_answer(std::move(*bytes));
}

}  // namespace trelvin::desktop
