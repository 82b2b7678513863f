/*
 * Reads spend caps from JSON, keeps one copy of them in memory, writes them back, and answers the
 * commands that show, change or lift them. CapsFile reads its file on the first current() through
 * caps_keeping_parts, and later calls are answered from memory. set_spend_caps checks the amounts,
 * saves through the manager's neighbours and then announces the tabs. lift_spend_cap changes one
 * tab's own spend state and leaves the caps alone. CapsFile::save checks no amounts itself, so a
 * new caller has to do that first.
 */
#include "tabs/spend_caps.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "approvals/level.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/manager.hpp"
#include "sessions/rail.hpp"
#include "sessions/spend.hpp"
#include "util/fs.hpp"
#include "util/notices.hpp"

namespace trelvin::app::sessions {

// Fills a local record and moves it to `out` only when the whole record reads, so a failed read
// leaves `out` as it was.
json::ReadResult<void> read_value(const json::Node& node, Caps& out) {
    Caps caps;
    TRY_VOID(json::read_record(node, "struct Caps",
                               {json::optional("tab", caps.tab), json::optional("scheduled", caps.scheduled),
                                json::optional("spaces", caps.spaces)}));
    out = std::move(caps);
    return {};
}

}  // namespace trelvin::app::sessions

namespace trelvin::app::tabs {

namespace {

// caps.json is small; anything bigger is not ours.
constexpr std::size_t kMaxCapsBytes = 1 << 20;

// NaN and the infinities fail isfinite, and a negative amount fails the comparison. 0 passes,
// since it stands for no cap.
bool valid_usd(double usd) { return std::isfinite(usd) && usd >= 0; }

}  // namespace

sessions::Caps caps_from_text(std::string_view text) {
    // A space named twice keeps its later cap; a field given twice still
    // makes the whole file invalid (the record readers refuse it).
    auto read = json::from_text<sessions::Caps>(text, {json::Duplicates::KeepLast});
    // All or nothing: one bad cap gives the defaults for the good ones too, unlike
    // caps_keeping_parts below.
    return read ? std::move(*read) : sessions::Caps{};
}

// Walks the members by hand instead of going through read_value, so one bad cap costs only itself.
// With a good tab cap, a malformed scheduled cap and a malformed space, the result holds the tab
// cap from the text, the default scheduled cap and no entry for that space; `fault` tells of
// whichever bad one was met first. `fault` must arrive empty, because text already in it would
// hide a new failure.
sessions::Caps caps_keeping_parts(std::string_view text, std::string& fault) {
    sessions::Caps caps;
    auto doc = json::read_document(text, {json::Duplicates::KeepLast});
    if (!doc) {
        fault = doc.error().message();
        return caps;
    }
    const json::Node root = doc->root();
    if (!root->is_object()) {
        fault = root.invalid_type("struct Caps").message();
        return caps;
    }
    // Leaves `into` untouched when the node does not read as a cap.
    auto take = [&](const json::Node& node, caps::Cap& into) {
        auto cap = json::get<caps::Cap>(node);
        if (cap)
            into = *cap;
        else if (fault.empty())
            fault = cap.error().message();
    };
    for (const json::Member member : root.members()) {
        if (member.key == "tab") take(member.value, caps.tab);
        if (member.key == "scheduled") take(member.value, caps.scheduled);
        // Unknown keys are passed over here without setting a fault.
        if (member.key != "spaces") continue;
        if (!member.value->is_object()) {
            if (fault.empty()) fault = member.value.invalid_type("a map").message();
            continue;
        }
        for (const json::Member space : member.value.members()) {
            caps::Cap cap;
            take(space.value, cap);
            // After take, a bad cap looks the same as a default one, so the node is read again to
            // tell them apart. A space that does not read gets no entry at all.
            if (json::get<caps::Cap>(space.value)) caps.spaces.insert_or_assign(space.key, cap);
        }
    }
    return caps;
}

// Used both for the file that save writes and for the answer of spend_caps, so a change of shape
// here reaches both, and the readers above must still accept it.
json::ordered_json caps_json(const sessions::Caps& caps) {
    json::ordered_json out = json::ordered_json::object();
    out["tab"] = caps::cap_to_value(caps.tab);
    out["scheduled"] = caps::cap_to_value(caps.scheduled);
    json::ordered_json spaces = json::ordered_json::object();
    for (const auto& [name, cap] : caps.spaces) spaces[name] = caps::cap_to_value(cap);
    out["spaces"] = std::move(spaces);
    return out;
}

sessions::Caps CapsFile::current() {
    {
        std::shared_lock lock(mutex_);
        if (caps_) return *caps_;
    }
    // Read with no lock held: the window's own reader of the caps never
    // waits on the file. A FIFO, a folder or a file past the cap reads as
    // the defaults, like any other file that cannot be read.
    auto text = util::read_regular_file(path_, kMaxCapsBytes, util::FinalLink::Follow);
    std::string fault;
    sessions::Caps read;
    // A missing file (ENOENT) leaves `fault` empty, so the defaults apply without a warning. Any
    // other read error sets it.
    if (text)
        read = caps_keeping_parts(*text, fault);
    else if (text.error().kind() != CoreError::Kind::Io || text.error().io_error().errnum != ENOENT)
        fault = text.error().message();
    if (!fault.empty()) {
        // Spend caps that silently went back to the defaults would let a
        // tab spend what the person had capped.
        std::fputs(fmt::format("warning: {} could not be read in full ({}); the default spend caps stand for "
                               "what could not be read\n",
                               path_.string(), fault)
                       .c_str(),
                   stderr);
        util::tell_person(
            "state-file:" + path_.string(),
            fmt::format("caps.json could not be read in full ({}), so the default spend caps are "
                        "in force for what could not be read. Set them again in the settings.",
                        fault),
            path_.string());
    }
    std::unique_lock lock(mutex_);
    // A save or another first reader may have come first; theirs stands.
    if (!caps_) caps_ = std::move(read);
    // Returns what is in force, which may not be what this call read.
    return *caps_;
}

// The caps in memory change only after the file is written, so the old ones stay in force after
// any error.
std::expected<void, std::string> CapsFile::save(sessions::Caps caps) {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    auto text = json::write_pretty(caps_json(caps));
    if (!text) return std::unexpected(text.error().message());
    // A whole new file or none: a save cut short never leaves half a file.
    if (auto written = util::write_atomic_with_mode(path_, *text, 0644); !written)
        return std::unexpected(written.error().message());
    // Taken only for the swap in memory, so readers in current() do not wait for the disk write
    // above.
    std::unique_lock lock(mutex_);
    caps_ = std::move(caps);
    return {};
}

boost::asio::awaitable<std::optional<std::uint8_t>> CapsNeighbours::tab_approval_level(
    sessions::Session& tab) {
    auto level = co_await approvals::tab_approval_level(tab);
    if (!level) co_return std::nullopt;
    co_return static_cast<std::uint8_t>(*level);
}

json::ordered_json spend_caps(TabServices& services) {
    return caps_json(services.manager().neighbours().current_caps());
}

// One bad amount refuses the whole set: a tab cap of 10 with a space at -1 gives kBadCap, and the
// 10 is not kept either. Tabs are announced only after the save succeeds.
boost::asio::awaitable<std::expected<void, std::string>> set_spend_caps(TabServices& services,
                                                                        sessions::Caps caps) {
    using Out = std::expected<void, std::string>;
    bool valid = valid_usd(caps.tab.usd) && valid_usd(caps.scheduled.usd);
    for (const auto& [name, cap] : caps.spaces) valid = valid && valid_usd(cap.usd);
    if (!valid) co_return Out(std::unexpect, std::string(kBadCap));
    auto& manager = services.manager();
    if (auto saved = manager.neighbours().save_caps(std::move(caps)); !saved)
        co_return Out(std::unexpect, std::move(saved.error()));
    for (const auto& tab : co_await sessions::list_sessions(manager))
        co_await sessions::emit_session_event(manager, services.events(), *tab);
    co_return Out();
}

boost::asio::awaitable<std::expected<void, std::string>> lift_spend_cap(TabServices& services,
                                                                        std::string session) {
    using Out = std::expected<void, std::string>;
    auto& manager = services.manager();
    const auto tab = co_await sessions::find_session(manager, session);
    if (!tab) co_return Out(std::unexpect, std::string(kNoSuchTab));
    {
        // The block releases the state lock before save_rail and the event are awaited.
        auto state = co_await tab->state.write();
        // The spend is brought to today's local date before the flag is set, so that the lift
        // belongs to today's record and not to an older day's.
        state->spend = sessions::spend_today(state->spend, sessions::today_local());
        state->spend.lifted = true;
    }
    co_await sessions::save_rail(manager);
    co_await sessions::emit_session_event(manager, services.events(), *tab);
    co_return Out();
}

}  // namespace trelvin::app::tabs
