/*
 * Shares and imports agent setups, policies and schedules. share_out and share_import turn the
 * kind word into a ShareKind and pick the matching path. Where a tab's folder is needed it is
 * resolved first in the coroutine; the work on files then runs through run_blocking, in closures
 * that own the strings and paths they use. Refusals and failures come back as error texts.
 * share_scrub is separate and cleans texts handed to it.
 */
#include "share_kinds/commands.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "agents/agent_defs.hpp"
#include "paths/paths.hpp"
#include "schedules/commands.hpp"
#include "schedules/store.hpp"
#include "sessions/manager.hpp"
#include "sessions/session.hpp"
#include "share_kinds/preview.hpp"
#include "share_kinds/shared_schedule.hpp"
#include "sharing/agent_setup.hpp"
#include "sharing/identifiers.hpp"
#include "sharing/places.hpp"
#include "sharing/policy_share.hpp"
#include "sql/policy.hpp"
#include "util/version.hpp"

namespace trelvin::app::share_kinds {

namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using Shared = std::expected<sharing::ShareOut, std::string>;

Shared share_agent(const std::optional<std::string>& folder, const std::string& id,
                   const std::vector<sharing::LocalIdentifier>& identifiers) {
    // Without a folder the project stays unset, and the setup is searched for only in the
    // directories agent_def_dirs gives for that case.
    std::optional<fs::path> project;
    if (folder) project = fs::path(*folder);
    auto def = agents::find_agent_def(agents::agent_def_dirs(project), id);
    if (!def) return std::unexpected(std::string(kNoSuchAgentSetup));
    return sharing::share_agent_setup(*def, util::kVersion, sharing::home_text(), identifiers);
}

Shared share_policy(const std::string& folder, const std::vector<sharing::LocalIdentifier>& identifiers) {
    // If the policy can't be loaded, its error text is passed on and nothing is shared.
    auto policy = sql::load_policy(folder);
    if (!policy) return std::unexpected(std::move(policy.error()));
    return sharing::share_policy(*policy, util::kVersion, sharing::home_text(), identifiers);
}

Shared share_job(const std::string& id, const std::vector<sharing::LocalIdentifier>& identifiers) {
    // A deleted schedule gets the same answer as an unknown id.
    for (const schedules::Job& job : schedules::load_jobs())
        if (job.id == id && !job.deleted)
            return share_schedule_text(job, util::kVersion, sharing::home_text(), identifiers);
    return std::unexpected(std::string(schedules::kNoSuchSchedule));
}

// The tab's group and local folder, read under its lock; none without a
// tab or a folder.
boost::asio::awaitable<std::optional<std::pair<std::string, std::string>>> tab_place(
    sessions::SessionsManager& manager, const std::optional<std::string>& session) {
    // A given session id that is not found yields no place; there is no fallback to the active
    // tab. Only a missing id selects the active one.
    sessions::SessionPtr tab;
    if (session)
        tab = co_await sessions::find_session(manager, *session);
    else
        tab = co_await sessions::active_session(manager);
    if (!tab) co_return std::nullopt;
    // The read lock lasts until the function returns, and the pair holds copies, so the caller
    // uses them without the lock.
    auto state = co_await tab->state.read();
    if (state->remote || !state->space) co_return std::nullopt;
    co_return std::pair{state->group, state->space->string()};
}

boost::asio::awaitable<std::expected<void, std::string>> import_schedule(ShareServices& services,
                                                                         ShareImport request) {
    // The text is parsed before the tab is looked up, so malformed text is reported even when no
    // folder is open.
    auto shared = parse_shared_schedule(request.text);
    if (!shared) co_return std::unexpected(std::move(shared.error()));
    auto place = co_await tab_place(*services.sessions, request.session);
    if (!place) co_return std::unexpected(std::string(kNoFolderHere));
    // The space and folder come from the tab, and the remaining values set here from the shared
    // text. Fields not assigned, such as id and on, keep the defaults of Job.
    schedules::Job job;
    job.name = std::move(shared->name);
    job.space = std::move(place->first);
    job.folder = std::move(place->second);
    job.agent = std::move(shared->agent);
    job.model = std::move(shared->model);
    job.prompt = std::move(shared->prompt);
    job.workflow = std::move(shared->workflow);
    job.schedule = std::move(shared->schedule);
    job.skip_if_unchanged = shared->skip_if_unchanged;
    job.allow = std::move(shared->allow);
    // The closure keeps its own copy of events for as long as it runs, since upsert_schedule gets
    // only a raw pointer. It is mutable so that the job can be moved out of it.
    auto save = [events = services.events,
                 job = std::move(job)]() mutable -> std::expected<void, std::string> {
        auto saved = schedules::upsert_schedule(events.get(), std::move(job), std::nullopt);
        if (!saved) return std::unexpected(std::move(saved.error()));
        // The value returned by the save is dropped, because callers only need to know whether it
        // succeeded.
        return {};
    };
    co_return co_await services.runtime->run_blocking(std::move(save));
}

boost::asio::awaitable<std::expected<void, std::string>> import_policy(ShareServices& services,
                                                                       ShareImport request) {
    const std::optional<std::string> folder =
        co_await sharing::tab_folder(*services.sessions, request.session);
    // A policy belongs to a folder, so without one nothing is written.
    if (!folder) co_return std::unexpected(std::string(kNoFolderHere));
    // A missing token is passed as an empty string, next to the confirm flag; import_policy gets
    // both and decides.
    auto write = [folder = fs::path(*folder), text = std::move(request.text),
                  token = request.token.value_or(""), confirm = request.confirm] {
        return sharing::import_policy(folder, text, token, confirm, util::kVersion);
    };
    co_return co_await services.runtime->run_blocking(std::move(write));
}

boost::asio::awaitable<std::expected<void, std::string>> import_agent(ShareServices& services,
                                                                      ShareImport request) {
    const fs::path config = paths::config_dir();
    // These are the values for any scope but Repo: the root is the configuration folder, setups go
    // into its "agents" folder, and shadowed stays empty.
    fs::path root = config;
    fs::path agents_dir = config / "agents";
    std::vector<fs::path> shadowed;
    if (request.scope == ShareScope::Repo) {
        const std::optional<std::string> folder =
            co_await sharing::tab_folder(*services.sessions, request.session);
        if (!folder) co_return std::unexpected(std::string(kNoFolderHere));
        root = *folder;
        // In the Repo scope the target moves into the tab's folder. For a folder "/w/app" the
        // setups go to "/w/app/.trelvin/agents".
        agents_dir = root / ".trelvin" / "agents";
        shadowed = sharing::agent_setup_dirs(config, root);
    }
    std::optional<fs::path> confirmed;
    // Here the token is a path, and it counts only together with confirm. A token without confirm,
    // or confirm without a token, leaves the path unset.
    if (request.confirm && request.token) confirmed = fs::path(*request.token);
    // The captures move root, agents_dir and shadowed, so all three must be final by this point.
    auto write = [root = std::move(root), agents_dir = std::move(agents_dir), shadowed = std::move(shadowed),
                  id = request.id.value_or(""), text = std::move(request.text),
                  confirmed = std::move(confirmed)]() -> std::expected<void, std::string> {
        auto written = sharing::import_agent_setup(root, agents_dir, shadowed, id, text, confirmed);
        if (!written) return std::unexpected(std::move(written.error()));
        return {};
    };
    co_return co_await services.runtime->run_blocking(std::move(write));
}

}  // namespace

json::ReadResult<void> read_value(const json::Node& node, ShareScope& out) {
    // The result of read_word is cast straight to the enum, so kShareScopeWords has to list its
    // words in the order of the ShareScope values. On a word that can't be read, TRY returns the
    // error before out is assigned.
    out = static_cast<ShareScope>(TRY(json::read_word(node, kShareScopeWords)));
    return {};
}

std::string cannot_share(std::string_view kind) { return fmt::format("Cannot share a {}.", kind); }

std::vector<ScrubbedText> scrub_texts(const std::vector<std::string>& texts, std::string_view home,
                                      const std::vector<sharing::LocalIdentifier>& identifiers) {
    // Prepared once for the whole batch, not again for each text.
    const sharing::PreparedIdentifiers prepared(identifiers);
    std::vector<ScrubbedText> out;
    out.reserve(texts.size());
    // One result is added per text in the same order, also when nothing was found, so callers can
    // match them by index.
    for (const std::string& text : texts) {
        std::vector<sharing::ScrubHit> hits;
        std::string cleaned = sharing::scrub_shared_text(text, home, prepared, hits);
        out.emplace_back(std::move(cleaned), std::move(hits));
    }
    return out;
}

// Each text becomes a pair of the cleaned text and its hits, and each hit a pair of what was found
// and its placeholder. A text with one hit gives [text, [[what, placeholder]]], and one without
// hits gives [text, []].
ordered_json scrubbed_texts_value(std::vector<ScrubbedText> scrubbed) {
    ordered_json out = ordered_json::array();
    for (auto& [text, hits] : scrubbed) {
        ordered_json found = ordered_json::array();
        for (auto& hit : hits) found.push_back(ordered_json::array({std::move(hit.what), hit.placeholder}));
        out.push_back(ordered_json::array({std::move(text), std::move(found)}));
    }
    return out;
}

boost::asio::awaitable<std::expected<sharing::ShareOut, std::string>> share_out(
    ShareServices& services, std::optional<std::string> session, std::string kind, std::string id) {
    // Gathered through run_blocking ahead of the switch, because each kind needs the list for its
    // scrubbing.
    auto gather = [] { return sharing::local_identifiers(); };
    std::vector<sharing::LocalIdentifier> identifiers =
        co_await services.runtime->run_blocking(std::move(gather));
    const std::optional<ShareKind> known = share_kind(kind);
    if (!known) co_return std::unexpected(cannot_share(kind));
    switch (*known) {
        case ShareKind::Agent: {
            // The folder is passed on even when there is none, since share_agent can search
            // without a project. The policy case below refuses instead.
            std::optional<std::string> folder = co_await sharing::tab_folder(*services.sessions, session);
            auto share = [folder = std::move(folder), id = std::move(id),
                          identifiers = std::move(identifiers)] {
                return share_agent(folder, id, identifiers);
            };
            co_return co_await services.runtime->run_blocking(std::move(share));
        }
        case ShareKind::Policy: {
            std::optional<std::string> folder = co_await sharing::tab_folder(*services.sessions, session);
            if (!folder) co_return std::unexpected(std::string(kNoFolderHere));
            auto share = [folder = std::move(*folder), identifiers = std::move(identifiers)] {
                return share_policy(folder, identifiers);
            };
            co_return co_await services.runtime->run_blocking(std::move(share));
        }
        // Schedules are found by id in the stored jobs, so no tab is consulted. The case leaves
        // the switch and is handled after it, which gives every path a co_return.
        case ShareKind::Schedule:
            break;
    }
    auto share = [id = std::move(id), identifiers = std::move(identifiers)] {
        return share_job(id, identifiers);
    };
    co_return co_await services.runtime->run_blocking(std::move(share));
}

boost::asio::awaitable<json::ordered_json> share_scrub(ShareServices& services,
                                                       std::vector<std::string> texts) {
    // The home folder and the local identifiers are read inside the closure, so that work also
    // stays off the coroutine's thread.
    auto scrub = [texts = std::move(texts)] {
        return scrubbed_texts_value(scrub_texts(texts, sharing::home_text(), sharing::local_identifiers()));
    };
    co_return co_await services.runtime->run_blocking(std::move(scrub));
}

boost::asio::awaitable<std::expected<void, std::string>> share_import(ShareServices& services,
                                                                      ShareImport request) {
    // An unknown kind is refused here, before a tab is looked up or a file is touched.
    const std::optional<ShareKind> known = share_kind(request.kind);
    if (!known) co_return std::unexpected(cannot_import(request.kind));
    switch (*known) {
        case ShareKind::Schedule:
            co_return co_await import_schedule(services, std::move(request));
        case ShareKind::Policy:
            co_return co_await import_policy(services, std::move(request));
        // Agent setups are handled after the switch, as schedules are in share_out.
        case ShareKind::Agent:
            break;
    }
    co_return co_await import_agent(services, std::move(request));
}

}  // namespace trelvin::app::share_kinds
