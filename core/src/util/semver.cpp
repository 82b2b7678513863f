/*
 * Reads version texts and orders them. Parsing cuts off the build and pre-release parts, splits
 * the rest at dots, then either takes every piece as it comes (Loose) or checks all parts by the
 * stricter rules. Comparison goes by the numbers first and looks at the pre-release parts only
 * when those are equal.
 */
#include "util/semver.hpp"

#include <algorithm>
#include <charconv>

#include "error/try.hpp"

namespace trelvin::util {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// Keeps empty pieces: "1..2" gives three, and an empty text gives one empty piece, which is how
// callers notice a missing identifier or number. The pieces are views into `text`, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        std::size_t at = text.find(sep);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

// The number, or none when the text is not one or does not fit.
std::optional<std::uint64_t> read_number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so the end is checked to refuse "12a"; a value
    // beyond 64 bits sets the error code.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated non-empty identifiers; numeric ones in the pre-release part
// carry no leading zero.
bool strict_identifiers(std::string_view text, bool numeric_rule) {
    for (std::string_view part : split(text, '.')) {
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_ident_char)) return false;
        if (numeric_rule && all_digits(part) && part.size() > 1 && part.front() == '0') return false;
    }
    return true;
}

bool plain_text(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return is_ident_char(c) || c == '.'; });
}

std::expected<std::uint64_t, std::string> number(std::string_view part, const char* what,
                                                 VersionSyntax syntax) {
    if (part.empty()) return std::unexpected(std::string("empty ") + what + " version number");
    // A lone "0" passes; "01" does not.
    if (syntax == VersionSyntax::Strict && part.size() > 1 && part.front() == '0')
        return std::unexpected(std::string("leading zero in ") + what + " version number");
    // The digits are checked first, so what read_number then refuses is a number too large. Plain
    // turns that into 0 below, while Strict reports it as invalid.
    auto value = all_digits(part) ? read_number(part) : std::nullopt;
    if (value) return *value;
    // A plain version is only held to its digits; it is ordered loosely.
    if (syntax == VersionSyntax::Plain && all_digits(part)) return 0;
    return std::unexpected(std::string("invalid ") + what + " version number");
}

// Compares digit texts of any length without converting them, so nothing overflows. Once leading
// zeros are gone the longer text is the larger number: "0010" against "9" becomes two digits
// against one. Texts of equal length order as their digits do, and an all-zero text shrinks to
// nothing, below any other number.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_prerelease(std::string_view a, std::string_view b) {
    auto as = split(a, '.');
    auto bs = split(b, '.');
    for (std::size_t i = 0; i < std::min(as.size(), bs.size()); ++i) {
        // Two numeric identifiers compare by value, so "rc.2" is below "rc.10", which text order
        // would reverse. Text compares by byte, which puts upper case before lower.
        const bool an = all_digits(as[i]), bn = all_digits(bs[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (an && bn)
            c = compare_numeric(as[i], bs[i]);
        else if (an != bn)
            c = an ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            c = as[i].compare(bs[i]) <=> 0;
        if (c != 0) return c;
    }
    // All shared identifiers are equal here, so "alpha" is below "alpha.1".
    return as.size() <=> bs.size();
}

}  // namespace

// Writes the parsed numbers, not the original text: a Plain "01.2.3" comes out as "1.2.3".
std::string SemVer::to_string() const {
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) out += '.';
        out += std::to_string(numbers[i]);
    }
    if (pre) out += "-" + *pre;
    if (build) out += "+" + *build;
    return out;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text, VersionSyntax syntax) {
    SemVer v;
    // The '+' is cut first because build metadata may hold a '-': "1.2.3+a-b" has the build "a-b"
    // and no pre-release. A '-' inside the pre-release stays, as only the first one cuts.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
    }
    const auto pieces = split(text, '.');
    if (syntax == VersionSyntax::Loose) {
        // "1.x.3" reads as 1, 0, 3.
        for (std::string_view piece : pieces) v.numbers.push_back(read_number(piece).value_or(0));
        return v;
    }
    const bool strict = syntax == VersionSyntax::Strict;
    if (v.build && !(strict ? strict_identifiers(*v.build, false) : plain_text(*v.build)))
        return std::unexpected("invalid build metadata");
    if (v.pre && !(strict ? strict_identifiers(*v.pre, true) : plain_text(*v.pre)))
        return std::unexpected("invalid pre-release");
    if (pieces.size() != 3) return std::unexpected("expected major.minor.patch");
    const char* names[] = {"major", "minor", "patch"};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = number(pieces[i], names[i], syntax);
        if (!n) return std::unexpected(n.error());
        v.numbers.push_back(*n);
    }
    return v;
}

// Equal here is weaker than operator==: "1.0.0+a" and "1.0.0+b" compare equal but are not the same
// SemVer.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    auto numbers = std::lexicographical_compare_three_way(a.numbers.begin(), a.numbers.end(),
                                                          b.numbers.begin(), b.numbers.end());
    if (numbers != 0) return numbers;
    if (a.pre.has_value() != b.pre.has_value())
        return a.pre ? std::strong_ordering::less : std::strong_ordering::greater;
    if (!a.pre) return std::strong_ordering::equal;
    return compare_prerelease(*a.pre, *b.pre);
}

}  // namespace trelvin::util
