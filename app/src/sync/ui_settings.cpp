/*
 * Keeps the window's settings in settings.json of a folder the caller names. What arrives and what
 * is already on disk pass through the same key filter, and the two results are compared without
 * regard to order. Only a difference leads to an atomic write. Nothing is cached, so every call
 * reads the file afresh.
 */
#include "sync/ui_settings.hpp"

#include <algorithm>
#include <system_error>

#include "error/error.hpp"
#include "json/equal.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "util/fs.hpp"

namespace trelvin::app::sync {

namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// The count 13 also stands in the return type of ui_settings_keys, so a new key changes both. A
// key not listed here is dropped without an error when settings are saved.
constexpr std::array<std::string_view, 13> kKeys = {
    "cam",       "mode",       "font",        "accent",      "motion",       "fontSize",        "keyHints",
    "prefixKey", "treeSticky", "editorTheme", "closeChoice", "copyOnSelect", "freeBuildOnClose"};

// The settings file is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxSettingsBytes = std::size_t{1} << 20;

// With equal sizes, finding each member of `a` in `b` is enough: {mode, font} equals {font, mode}.
// Without the size check, a member that only `b` has would go unnoticed.
bool same_members(const ordered_json& a, const ordered_json& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
        const auto other = b.find(key);
        if (other == b.end() || !json::json_equal(*other, value)) return false;
    }
    return true;
}

}  // namespace

const std::array<std::string_view, 13>& ui_settings_keys() { return kKeys; }

ordered_json synced_ui_settings(const ordered_json& value) {
    ordered_json kept = ordered_json::object();
    if (!value.is_object()) return kept;
    for (const auto& [key, member] : value.items())
        if (std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end()) kept[key] = member;
    return kept;
}

std::optional<ordered_json> read_ui_settings(const fs::path& folder) {
    auto text = util::read_regular_file(folder / kUiSettingsFile, kMaxSettingsBytes, util::FinalLink::Follow);
    if (!text) return std::nullopt;
    auto value = json::read(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::expected<void, std::string> note_settings_changed(const ordered_json& body, const fs::path& folder) {
    if (!body.is_object()) return std::unexpected(std::string("settings must be an object"));
    // Filtering comes before the comparison, so a body that differs from the file only in unlisted
    // keys causes no write.
    const ordered_json synced = synced_ui_settings(body);
    // Unchanged settings leave the file, and its time, alone.
    if (auto held = read_ui_settings(folder); held && same_members(synced_ui_settings(*held), synced))
        return {};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    auto text = json::write_compact(synced);
    if (!text) return std::unexpected(text.error().message());
    auto written = util::write_atomic_with_mode(folder / kUiSettingsFile, *text, 0644);
    if (!written) return std::unexpected(written.error().message());
    return {};
}

}  // namespace trelvin::app::sync
