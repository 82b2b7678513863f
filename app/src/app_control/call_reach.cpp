/*
 * Judges an agent's command by what its arguments point at, and cuts down what comes back.
 * reach_refusal runs before the command and gives a refusal text or nothing; reachable_result runs
 * on the answer afterwards. Tab rules end in own_or_proven_child, asked through reaches_tab for
 * one id or reached_tabs for the whole list. The connection and clone rules compare folders with
 * under, after settled has brought both sides to the same form. The code keeps no state of its own
 * and works from the services it is handed.
 */
#include "app_control/call_reach.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/checkpoints.hpp"
#include "discussions/tab_family.hpp"
#include "files/images.hpp"
#include "json/record.hpp"
#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "sessions/subagents.hpp"
#include "sql_workspace/connection_form.hpp"
#include "tabs/create_agent.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::app_control {

namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// Commands that read a tab's conversation or changes, or act on the tab,
// by its `session`.
constexpr std::array<std::string_view, 5> kBySession = {"session_history", "fetch_session", "btw",
                                                        "resume_saved_chat", "close_session"};
// Commands that read a stored conversation by its `id`.
constexpr std::array<std::string_view, 3> kBySavedId = {"load_saved_chat", "summarize_chat",
                                                        "resume_saved_chat"};

bool among(std::string_view command, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), command) != list.end();
}

std::string out_of_reach(std::string_view command) {
    return fmt::format("`{}` reaches only your own tab, or a tab you opened; not this one.", command);
}

// The pointer borrows from args, so it is good only while args lives unchanged. A key holding JSON
// null still yields a pointer, which is why callers test the type as well.
const ordered_json* field(const ordered_json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

// A missing key, a null and a value of another type all read as empty text: {"session": 7} gives
// "".
std::string text_of(const ordered_json& args, std::string_view key) {
    const ordered_json* value = field(args, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A stored conversation's id as a number or its decimal text.
std::optional<std::int64_t> saved_id_of(const ordered_json& args) {
    const ordered_json* value = field(args, "id");
    if (!value) return std::nullopt;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (!value->is_string()) return std::nullopt;
    const std::string text(util::trim(value->get<std::string>()));
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // from_chars stops at the first character it cannot use, so the end must be checked too: " 42
    // " is trimmed and gives 42, "42x" stops after two characters and gives none. A number too
    // large for 64 bits sets ec and also gives none.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return id;
}

boost::asio::awaitable<bool> reaches_tab(Call& call, const std::string& id) {
    auto tab = co_await sessions::find_session(*call.services->sessions, id);
    co_return co_await sessions::own_or_proven_child(tab, call.context.tab_id);
}

// The tabs the caller reaches: its own and those it is proven to have opened.
boost::asio::awaitable<std::vector<sessions::SessionPtr>> reached_tabs(Call& call) {
    std::vector<sessions::SessionPtr> out;
    auto tabs = co_await sessions::list_sessions(*call.services->sessions);
    for (auto& tab : tabs) {
        const bool reached = co_await sessions::own_or_proven_child(tab, call.context.tab_id);
        // Moved only after the question above is answered, since that question still needs the
        // pointer.
        if (reached) out.push_back(std::move(tab));
    }
    co_return out;
}

// A stored conversation is reached through an open tab: one of the caller's reached tabs must hold
// this id as its saved_id now. A chat that no such tab holds is not reached, whoever wrote it.
boost::asio::awaitable<bool> reaches_saved_chat(Call& call, std::int64_t id) {
    const auto tabs = co_await reached_tabs(call);
    for (const auto& tab : tabs) {
        auto held = co_await tab->state.read();
        if (held->saved_id == id) co_return true;
    }
    co_return false;
}

bool under(const fs::path& path, const fs::path& top) {
    // With an empty top the loop below would not run at all and every path would count as inside
    // it.
    if (top.empty()) return false;
    auto p = path.begin();
    for (auto t = top.begin(); t != top.end(); ++t, ++p) {
        if (t->empty() && std::next(t) == top.end()) break;  // a trailing slash
        // Whole components are compared, not characters: /a/data2 is not under /a/data, because
        // "data2" differs from "data". A path equal to top counts as under it.
        if (p == path.end() || *p != *t) return false;
    }
    return true;
}

// weakly_canonical follows links in the part that exists and keeps the rest, so a target not yet
// created still settles. Both sides of under need this, or a linked folder would compare as a
// different place. On an error the path is only tidied as text.
fs::path settled(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : out;
}

// A database file in the app's own folders would read every tab's chats
// (sessions.db) or the app's settings.
std::optional<std::string> own_database_refusal(const sql_workspace::NewConnection& form) {
    // For these two drivers the database field is treated as a file path; for others it is not
    // compared with any folder.
    if (form.driver != sql::Driver::sqlite && form.driver != sql::Driver::duckdb) return std::nullopt;
    const std::string typed(util::trim(form.database));
    if (typed.empty()) return std::nullopt;
    const fs::path file = settled(tabs::resolve_home_path(typed));
    for (const fs::path& own : {paths::config_dir(), paths::data_dir()})
        if (under(file, settled(own)))
            return std::string("That database file is Trelvin's own; an agent's connection cannot open it.");
    return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> connection_refusal(Call& call, const ordered_json& args) {
    const ordered_json* form_value = field(args, "new");
    if (!form_value) co_return std::nullopt;  // the command itself refuses it
    auto form = json::from_value<sql_workspace::NewConnection>(*form_value);
    if (!form) co_return std::nullopt;
    co_return co_await agent_connection_refusal(*call.services, *form);
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> agent_connection_refusal(
    AppControlServices& services, const sql_workspace::NewConnection& form) {
    // Trimmed before the lookup, so " main " is caught as the existing "main".
    const std::string name(util::trim(form.name));
    // A blank original name counts as no rename, so a form that merely carries the empty field can
    // still add a connection.
    const bool renames = form.original_name && !util::trim(*form.original_name).empty();
    const auto config = co_await services.config->current();
    if (renames || config->connections.contains(name)) co_return std::string(kChangesPersonsConnection);
    co_return own_database_refusal(form);
}

boost::asio::awaitable<std::optional<std::string>> chat_image_refusal(AppControlServices& services,
                                                                      const std::string& tab,
                                                                      std::string path) {
    std::optional<fs::path> folder;
    if (auto found = co_await sessions::find_session(*services.sessions, tab)) {
        auto held = co_await found->state.read();
        // The folder is copied out so that the read guard ends with this block, before the
        // blocking work below is awaited.
        folder = held->space;
    }
    // An unknown tab, or one without a folder, has nothing to be inside of, so the image is
    // refused rather than let through.
    if (!folder) co_return std::string(kOwnImagesOnly);
    auto look = [path = std::move(path), folder = *folder]() -> std::optional<std::string> {
        auto image = files::chat_image_path(path);
        if (!image) return std::nullopt;  // the command says why
        // The path tested is the one chat_image_path worked out, not the text the agent sent.
        if (files::inside_any_folder(image->path, {folder})) return std::nullopt;
        return std::string(kOwnImagesOnly);
    };
    co_return co_await services.runtime->run_blocking(std::move(look));
}

std::optional<std::string> clone_target_refusal(const fs::path& target) {
    const fs::path place = settled(target);
    for (const fs::path& startup : paths::startup_places()) {
        const fs::path start = settled(startup);
        // Tested both ways. If a start-up place were /h/conf/start, a clone to /h/conf/start/x
        // lies in it, and a clone to /h/conf would contain it and could fill it; /h/code passes
        // both tests. The app's own folders below get the same pair of tests.
        if (under(place, start) || under(start, place))
            return fmt::format("{} holds what this computer runs at start-up; clone somewhere else.",
                               util::from_utf8_lossy(target.native()));
    }
    for (const fs::path& own : {paths::config_dir(), paths::data_dir()}) {
        const fs::path top = settled(own);
        if (under(place, top) || under(top, place))
            return fmt::format("{} holds Trelvin's own settings and data; clone somewhere else.",
                               util::from_utf8_lossy(target.native()));
    }
    return std::nullopt;
}

// Shares both lists with reach_refusal, so a name added to a list is covered in both. The two
// commands named here have their own branches there and must be kept in step by hand.
bool reach_checked_everywhere(std::string_view command) {
    return among(command, kBySession) || among(command, kBySavedId) || command == "checkpoint_file_diff" ||
           command == "subagent_transcript";
}

boost::asio::awaitable<std::optional<std::string>> reach_refusal(Call& call, std::string_view command,
                                                                 const ordered_json& args) {
    // Texts named first: g++ 12 mishandles temporaries in a co_await's arguments.
    const std::string session = text_of(args, "session");
    const std::string id_text = text_of(args, "id");
    if (among(command, kBySession)) {
        const bool reached = co_await reaches_tab(call, session);
        if (!reached) co_return out_of_reach(command);
    }
    // A separate test, not an else: resume_saved_chat is in both lists and must pass for its tab
    // and for its stored chat.
    if (among(command, kBySavedId)) {
        // Read from args again because the id may be a number, which id_text would show as empty.
        const auto id = saved_id_of(args);
        if (!id) co_return out_of_reach(command);
        const bool reached = co_await reaches_saved_chat(call, *id);
        if (!reached) co_return out_of_reach(command);
    }
    if (command == "checkpoint_file_diff") {
        auto found = co_await archive::find_checkpoint(*call.services->checkpoints, id_text);
        if (found) {
            const bool reached = co_await reaches_tab(call, found->session);
            if (!reached) co_return out_of_reach(command);
        }
    }
    if (command == "subagent_transcript") {
        // Stays unset when no listed run has this id, which differs from a run whose session is
        // empty text; only a run that was found is judged.
        std::optional<std::string> of;
        for (const auto& run : call.services->subagents->list())
            if (run.id == id_text) of = run.session;
        if (of) {
            const bool reached = co_await reaches_tab(call, *of);
            if (!reached) co_return out_of_reach(command);
        }
    }
    if (command == "create_agent" && !call.context.tab_id.empty()) {
        // A tab made for an agent counts in its family, as open_tabs' do.
        auto allowed = co_await discussions::may_open_tabs(*call.services->tabs, call.services->questions,
                                                           call.context.tab_id, 1);
        if (!allowed) co_return std::move(allowed.error());
    }
    if (command == "read_chat_image") {
        std::string path = text_of(args, "path");
        co_return co_await chat_image_refusal(*call.services, call.context.tab_id, std::move(path));
    }
    if (command == "add_connection") co_return co_await connection_refusal(call, args);
    if (command == "clone_repo") {
        const std::string full_name = text_of(args, "fullName");
        // Only the last part of the name becomes the folder: "owner/tool" under /src gives
        // /src/tool. A name without a slash is used whole.
        const auto slash = full_name.rfind('/');
        const fs::path target = tabs::resolve_home_path(text_of(args, "parent")) /
                                (slash == std::string::npos ? full_name : full_name.substr(slash + 1));
        co_return clone_target_refusal(target);
    }
    co_return std::nullopt;
}

boost::asio::awaitable<ordered_json> reachable_result(Call& call, std::string_view command,
                                                      ordered_json result) {
    if (command == "create_agent" && !call.context.tab_id.empty()) {
        // Its family's from now on; unproven, so the caller answers none of
        // its approvals and reaches none of its work.
        const ordered_json* id = field(result, "id");
        const std::string made = id && id->is_string() ? id->get<std::string>() : std::string();
        sessions::SessionPtr tab;
        if (!made.empty()) tab = co_await sessions::find_session(*call.services->sessions, made);
        // The id test keeps the caller's tab from becoming its own parent.
        if (tab && tab->id != call.context.tab_id) {
            auto held = co_await tab->state.write();
            // A parent that is already set is kept, so this never moves a tab from one family to
            // another.
            if (!held->parent) held->parent = call.context.tab_id;
        }
        co_return result;
    }
    if (command != "checkpoints" || !result.is_array()) co_return result;
    ordered_json kept = ordered_json::array();
    for (auto& entry : result) {
        const ordered_json* session = field(entry, "session");
        const std::string of = session && session->is_string() ? session->get<std::string>() : std::string();
        // An entry that names no session cannot be tied to a tab, so it is left out.
        if (of.empty()) continue;
        const bool reached = co_await reaches_tab(call, of);
        if (reached) kept.push_back(std::move(entry));
    }
    co_return kept;
}

}  // namespace trelvin::app::app_control
