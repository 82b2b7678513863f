/*
 * Reads the two answer-style switches from the configuration in force, and sets them by writing
 * the file, reloading it and reading them back.
 */
#include "skills/style.hpp"

#include "config/edit.hpp"
#include "error/try.hpp"
#include "skills/catalog.hpp"

namespace trelvin::app::skills {

json::ordered_json write_style(bool terse, bool lean) { return {{"terse", terse}, {"lean", lean}}; }

boost::asio::awaitable<json::ordered_json> style_get(SkillServices& services) {
    const auto config = co_await services.config->current();
    co_return write_style(config->style.terse, config->style.lean);
}

boost::asio::awaitable<std::expected<json::ordered_json, std::string>> style_set(SkillServices& services,
                                                                                 bool terse, bool lean) {
    auto write = [terse, lean] { return config::set_style(terse, lean); };
    auto written = co_await services.runtime->run_blocking(std::move(write));
    if (!written) co_return std::unexpected(written.error().message());
    // The written values count only once the reload succeeds; if it fails, the caller gets its
    // error although the file has already changed. The answer comes from style_get, not from the
    // arguments.
    auto reloaded = co_await reload_skills_settings(services);
    CO_TRY_VOID(reloaded);
    co_return co_await style_get(services);
}

}  // namespace trelvin::app::skills
