/*
 * Reads the window's size and maximised flag from a small JSON file, writes them back, and fits
 * them into a window definition. Reading checks each side against fixed bounds and gives up the
 * whole record when one fails; the fitting then applies the definition's own limits.
 */
#include "windows/kept_window.hpp"

#include <algorithm>
#include <cmath>

#include "json/value.hpp"
#include "util/fs.hpp"

namespace trelvin::desktop {

namespace {

// Far smaller than any file of ours could grow; a bigger one is not ours.
constexpr std::size_t kMaxBytes = 4096;
// A size outside these is no window a screen shows.
constexpr double kLeast = 100;
constexpr double kMost = 32768;

// A missing key, a non-number or a value out of range gives none; 100 and 32768 themselves pass.
std::optional<double> side(const json::ordered_json& value, const char* key) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v) || v < kLeast || v > kMost) return std::nullopt;
    return v;
}

}  // namespace

std::optional<KeptWindow> read_kept_window(const std::filesystem::path& folder) {
    auto text = util::read_regular_file(folder / kKeptWindowFile, kMaxBytes, util::FinalLink::Follow);
    if (!text) return std::nullopt;
    // Parsing without exceptions: bad text yields a discarded value, which the object test then
    // turns down.
    auto value = json::ordered_json::parse(*text, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto width = side(value, "width");
    const auto height = side(value, "height");
    if (!width || !height) return std::nullopt;
    // A flag that is missing or not a boolean counts as false, and the size is still used.
    auto maximized = value.find("maximized");
    return KeptWindow{*width, *height,
                      maximized != value.end() && maximized->is_boolean() && maximized->get<bool>()};
}

bool write_kept_window(const std::filesystem::path& folder, const KeptWindow& kept) {
    json::ordered_json out = json::ordered_json::object();
    // Written as whole pixels: 1280.6 becomes 1281.
    out["width"] = std::lround(kept.width);
    out["height"] = std::lround(kept.height);
    out["maximized"] = kept.maximized;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return util::write_atomic_with_mode(folder / kKeptWindowFile, out.dump(), 0600).has_value();
}

WindowDef with_kept_window(WindowDef def, const std::optional<KeptWindow>& kept) {
    if (!kept || !def.resizable) return def;
    const double least_w = def.min_width.value_or(0), least_h = def.min_height.value_or(0);
    const double most_w = def.max_width.value_or(kMost), most_h = def.max_height.value_or(kMost);
    // std::clamp needs a low bound no greater than the high one, so a minimum above the maximum is
    // lowered to it: minimum 900, maximum 800 and a kept 1000 give 800.
    def.width = std::clamp(kept->width, std::min(least_w, most_w), most_w);
    def.height = std::clamp(kept->height, std::min(least_h, most_h), most_h);
    def.maximized = def.maximizable && kept->maximized;
    return def;
}

}  // namespace trelvin::desktop
