/*
 * Checks icon names and ids byte for byte and picks the icon of a step without a usable one.
 */
#include "workflows/model.hpp"

#include <algorithm>

namespace trelvin::app::workflows {

bool is_icon_name(std::string_view text) {
    return std::find(kIconNames.begin(), kIconNames.end(), text) != kIconNames.end();
}

std::string_view default_icon(StepKind kind) {
    switch (kind) {
        case StepKind::Check:
            return "flask";
        case StepKind::Approval:
            return "hand";
        case StepKind::Agent:
            break;
    }
    return "wrench";
}

bool is_id_text(std::string_view id, std::size_t max) {
    // The limit is inclusive. Bytes are compared directly, so the locale plays no part and
    // uppercase or accented letters fail.
    if (id.empty() || id.size() > max) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace trelvin::app::workflows
