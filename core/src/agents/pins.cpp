/*
 * Keeps a small JSON record of the current and previous version beside the version folders. Each
 * change loads the record, alters it in memory and writes it back whole through save_pins.
 * pin_agent_version also deletes version folders that the record no longer names, and rollback_pin
 * steps back once without touching folders.
 */
#include "agents/pins.hpp"

#include <system_error>

#include "agents/versions.hpp"
#include "json/record.hpp"
#include "util/fs.hpp"

namespace trelvin::agents {

namespace fs = std::filesystem;

namespace {

json::ReadResult<void> read_value(const json::Node& node, Pins& out) {
    return json::read_record(
        node, "struct Pins",
        {json::optional("current", out.current), json::optional("previous", out.previous)});
}

}  // namespace

std::string pins_text(const Pins& pins) {
    json::ordered_json out = json::ordered_json::object();
    out["current"] = json::or_null(pins.current);
    out["previous"] = json::or_null(pins.previous);
    // A text that is not UTF-8 is written with replacement characters
    // rather than refused: the pin must still land.
    return out.dump(-1, ' ', false, json::ordered_json::error_handler_t::replace);
}

Pins load_pins(const fs::path& folder) {
    auto text =
        util::read_regular_file(folder / kPinsFile, util::kMaxStateFileBytes, util::FinalLink::Follow);
    if (!text) return {};
    // When a key is repeated, its last value counts.
    auto doc = json::read_document(*text, {.duplicates = json::Duplicates::KeepLast});
    if (!doc) return {};
    Pins pins;
    // A failed read may have filled one field already, so fresh empty pins are returned instead of
    // a half-read record.
    if (!read_value(doc->root(), pins)) return {};
    return pins;
}

Result<void> save_pins(const fs::path& folder, const Pins& pins) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(CoreError::io(ec));
    return util::write_atomic_with_mode(folder / kPinsFile, pins_text(pins), 0666);
}

Result<void> pin_agent_version(const fs::path& folder, std::string_view version) {
    Pins pins = load_pins(folder);
    if (pins.current != version) {
        // With current 1.0 and previous 0.9, pinning 1.1 leaves 1.1 and 1.0 in the record, and the
        // 0.9 folder goes below. The record is saved before any folder is removed, so a failed
        // save deletes nothing.
        pins.previous = std::move(pins.current);
        pins.current = std::string(version);
        TRY_VOID(save_pins(folder, pins));
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(CoreError::io(ec));
    // Paths are gathered first, because deleting entries while the iterator walks the folder could
    // disturb the walk.
    std::vector<fs::path> doomed;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        // is_directory follows links, so the second test is what keeps a link to a folder from
        // being listed for removal.
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
        std::string name = it->path().filename().string();
        if (name.starts_with('.') || name == pins.current || name == pins.previous) continue;
        doomed.push_back(it->path());
    }
    // Failures are ignored here: the new pin is already stored, and a folder left behind is tried
    // again by the next pinning.
    for (const fs::path& path : doomed) fs::remove_all(path, ec);
    return {};
}

Result<void> rollback_pin(std::string_view key) {
    const fs::path folder = agent_install_dir(key);
    Pins pins = load_pins(folder);
    if (!pins.current)
        return std::unexpected(CoreError::provider("there is no earlier version to go back to"));
    pins.current = std::move(pins.previous);
    // A moved-from optional still holds a value, so it must be reset. From 1.1 and 1.0 a rollback
    // leaves 1.0 and none, a second one leaves nothing pinned, and a third fails.
    pins.previous.reset();
    return save_pins(folder, pins);
}

}  // namespace trelvin::agents
