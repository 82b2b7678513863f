#include "util/semver.hpp"

#include <charconv>

#include "error/try.hpp"

namespace trelvin::util {
namespace {

bool ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated non-empty identifiers; numeric ones in the pre-release part
// carry no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (part.empty()) return false;
        bool numeric = true;
        for (char c : part) {
            if (!ident_char(c)) return false;
            if (c < '0' || c > '9') numeric = false;
        }
        if (numeric_rule && numeric && part.size() > 1 && part.front() == '0') return false;
        start = end + 1;
    }
    return true;
}

std::expected<std::uint64_t, std::string> number(std::string_view part, const char* what) {
    if (part.empty()) return std::unexpected(std::string("empty ") + what + " version number");
    if (part.size() > 1 && part.front() == '0')
        return std::unexpected(std::string("leading zero in ") + what + " version number");
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || ptr != part.data() + part.size())
        return std::unexpected(std::string("invalid ") + what + " version number");
    return value;
}

}  // namespace

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    SemVer v;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return std::unexpected("invalid build metadata");
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return std::unexpected("invalid pre-release");
        text = text.substr(0, dash);
    }
    auto dot1 = text.find('.');
    auto dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return std::unexpected("expected major.minor.patch");
    v.major = TRY(number(text.substr(0, dot1), "major"));
    v.minor = TRY(number(text.substr(dot1 + 1, dot2 - dot1 - 1), "minor"));
    v.patch = TRY(number(text.substr(dot2 + 1), "patch"));
    return v;
}

}  // namespace trelvin::util
