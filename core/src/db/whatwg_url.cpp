#include "db/whatwg_url.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "util/ascii.hpp"
#include "util/percent.hpp"

namespace trelvin::db {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// The percent-encode sets, each a superset of the one before.
enum class EncodeSet { c0_control, path, userinfo };

bool must_encode(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    if (set == EncodeSet::c0_control) return false;
    if (std::string_view(" \"#<>?`{}").find(static_cast<char>(c)) != std::string_view::npos) return true;
    if (set == EncodeSet::path) return false;
    return std::string_view("/:;=@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string encode(std::string_view text, EncodeSet set) {
    return util::percent_encode(text, [set](unsigned char c) { return !must_encode(c, set); });
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view s) {
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t k) { return k < s.size() ? s[k] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < s.size()) {
        if (piece == 8) return std::nullopt;
        if (s[p] == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(s[p]));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // The last 32 bits written as an IPv4 address.
            if (length == 0 || piece > 6) return std::nullopt;
            p -= length;
            int numbers_seen = 0;
            while (p < s.size()) {
                if (numbers_seen > 0) {
                    if (s[p] != '.' || numbers_seen >= 4) return std::nullopt;
                    ++p;
                }
                if (!is_digit(at(p))) return std::nullopt;
                std::optional<unsigned> v4;
                while (is_digit(at(p))) {
                    auto digit = static_cast<unsigned>(s[p] - '0');
                    if (!v4)
                        v4 = digit;
                    else if (*v4 == 0)
                        return std::nullopt;  // a leading zero
                    else
                        v4 = *v4 * 10 + digit;
                    if (*v4 > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (p >= s.size()) return std::nullopt;
        } else if (p < s.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// Lower-case hexadecimal pieces, the first longest run of two or more zero
// pieces written as "::".
std::string serialize_ipv6(const Ipv6& a) {
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t k = 0; k < 8;) {
        if (a[k] != 0) {
            ++k;
            continue;
        }
        std::size_t run = k;
        while (run < 8 && a[run] == 0) ++run;
        if (run - k > best) {
            best = run - k;
            compress = k;
        }
        k = run;
    }
    std::string out;
    bool ignore_zero = false;
    for (std::size_t k = 0; k < 8; ++k) {
        if (ignore_zero && a[k] == 0) continue;
        ignore_zero = false;
        if (compress == k) {
            out += k == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        out += fmt::format("{:x}", a[k]);
        if (k != 7) out += ':';
    }
    return out;
}

std::optional<std::string> parse_host(std::string_view text) {
    if (text.starts_with('[')) {
        if (!text.ends_with(']')) return std::nullopt;
        auto address = parse_ipv6(text.substr(1, text.size() - 2));
        if (!address) return std::nullopt;
        std::string out = "[";
        out += serialize_ipv6(*address);
        out += ']';
        return out;
    }
    // An opaque host: no structure, a few characters forbidden.
    for (char c : text)
        if (std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos)
            return std::nullopt;
    return encode(text, EncodeSet::c0_control);
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool is_double_dot(std::string_view s) {
    const std::string l = util::ascii_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The segments after a "/", dot segments resolved, as a pathname.
std::string parse_path(std::string_view rest) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = rest.find('/', start);
        bool last = slash == std::string_view::npos;
        std::string_view segment = rest.substr(start, last ? std::string_view::npos : slash - start);
        if (is_double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(encode(segment, EncodeSet::path));
        }
        if (last) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto& s : segments) {
        out += '/';
        out += s;
    }
    return out;
}

std::optional<std::uint16_t> parse_port(std::string_view digits) {
    unsigned value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Authority: "[userinfo@]host[:port]". Every "@" but the last belongs to
// the user information; its first ":" ends the user name.
bool parse_authority(std::string_view authority, WhatwgUrl& url) {
    std::size_t at_sign = authority.rfind('@');
    std::string_view host_port = authority;
    if (at_sign != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at_sign);
        host_port = authority.substr(at_sign + 1);
        if (host_port.empty()) return false;
        std::size_t colon = userinfo.find(':');
        url.username = encode(userinfo.substr(0, colon), EncodeSet::userinfo);
        if (colon != std::string_view::npos)
            url.password = encode(userinfo.substr(colon + 1), EncodeSet::userinfo);
    }
    bool in_brackets = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t k = 0; k < host_port.size() && colon == std::string_view::npos; ++k) {
        if (host_port[k] == '[') in_brackets = true;
        if (host_port[k] == ']') in_brackets = false;
        if (host_port[k] == ':' && !in_brackets) colon = k;
    }
    std::string_view host_text = host_port.substr(0, colon);
    if (colon != std::string_view::npos) {
        if (host_text.empty()) return false;
        std::string_view digits = host_port.substr(colon + 1);
        if (!digits.empty()) {
            auto port = parse_port(digits);
            if (!port) return false;
            url.port = *port;
        }
    }
    auto host = parse_host(host_text);
    if (!host) return false;
    url.host = std::move(*host);
    return true;
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

}  // namespace

std::optional<WhatwgUrl> parse_non_special_url(std::string_view input) {
    // Surrounding control characters and spaces are dropped, tabs and line
    // breaks anywhere.
    auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && c0_or_space(input.back())) input.remove_suffix(1);
    std::string s;
    s.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') s += c;

    WhatwgUrl url;
    if (s.empty() || !is_alpha(s[0])) return std::nullopt;
    std::size_t p = 0;
    while (p < s.size() && (is_alpha(s[p]) || is_digit(s[p]) || s[p] == '+' || s[p] == '-' || s[p] == '.'))
        url.scheme += util::ascii_lower(s[p++]);
    if (p >= s.size() || s[p] != ':' || is_special(url.scheme)) return std::nullopt;
    ++p;

    // The query and the fragment end everything else and are not kept.
    std::string_view rest = std::string_view(s).substr(p);
    rest = rest.substr(0, rest.find_first_of("?#"));

    if (!rest.starts_with('/')) {
        url.path = encode(rest, EncodeSet::c0_control);  // an opaque path
        return url;
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t end = rest.find('/');
        if (!parse_authority(rest.substr(0, end), url)) return std::nullopt;
        if (end == std::string_view::npos) return url;
        rest = rest.substr(end);
    }
    url.path = parse_path(rest.substr(1));
    return url;
}

}  // namespace trelvin::db
