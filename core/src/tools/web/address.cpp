/*
 * Finds the host a URL points at and judges whether an address is private. parse_web_host cleans
 * the URL, cuts out the authority, checks the port and hands the host to parse_host, which tells
 * IPv6 literals, IPv4 in its many spellings and domains apart. A literal comes back with its
 * address, a domain without one. is_private_ip reduces IPv6 forms that carry an IPv4 address to
 * the IPv4 check, and public_addresses_only wraps its negation as a policy for the HTTP client.
 */
#include "tools/web/address.hpp"
#include "util/percent.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace trelvin::tools {
namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomain = "invalid international domain name";
constexpr std::string_view kBadCharacter = "invalid domain character";

using util::percent_decode;
constexpr int hex_value(char c) { return util::hex_digit_value(c); }

// Keeps empty parts and returns at least one, so callers may use back() unchecked: "a..b." gives
// "a", "", "b", "" and an empty string gives one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? s.npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// One part of an IPv4 address: decimal, 0x hexadecimal or 0 octal. Values
// past 2^32 are kept as 2^32, which every check refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    // The size test leaves a lone "0" decimal. "0x7f" is 127 and "010" is 8, while a bare "0x" has
    // no digits left and counts as 0.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : s) {
        int digit = hex_value(c);
        // Refuses a digit too large for the radix as well as a non-digit, so "08" is no number.
        if (digit < 0 || digit >= radix) return std::nullopt;
        // Clamping at each step also keeps the arithmetic in range: at most 2^32 * 16 + 15, far
        // below the 64-bit limit.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 32);
    }
    return value;
}

bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    bool digits = !last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos;
    return digits || ipv4_number(last).has_value();
}

std::optional<address_v4> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Each part but the last stands for one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last part fills the bytes the others leave: below 2^8 with four parts, 2^24 with two,
    // 2^32 with one. "127.1" becomes 1 + (127 << 24), which is 127.0.0.1. The size is between 1
    // and 4 here, which keeps the shift valid.
    const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= last_limit) return std::nullopt;
    std::uint64_t value = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
    return address_v4(static_cast<std::uint32_t>(value));
}

// UTS #46 ToASCII as the URL Standard runs it: no hyphen or length checks,
// no STD3 rules.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    UErrorCode status = U_ZERO_ERROR;
    // Opened once and shared by later calls. Should opening fail, the pointer stays null and every
    // domain is refused.
    static UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (!idna) return std::nullopt;
    status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    std::string out(domain.size() * 4 + 64, '\0');
    auto length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                         out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs, so a second run with that size suffices. Status
    // and info are reset first, because ICU does nothing when handed a failed status.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(length));
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                        out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    }
    // ICU reports these label, length and hyphen findings in `info.errors` rather than in the
    // status; they are tolerated, the rest refuse the name.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    // Mapping can remove everything, as with a host that is a lone soft hyphen.
    if (out.empty()) return std::nullopt;
    return out;
}

bool forbidden_in_domain(unsigned char c) {
    return c <= 0x20 || c == 0x7F ||
           std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

std::expected<WebHost, std::string> parse_host(std::string_view host) {
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return std::unexpected(std::string(kBadIpv6));
        std::string inside(host.substr(1, host.size() - 2));
        address_v6::bytes_type bytes;
        if (::inet_pton(AF_INET6, inside.c_str(), bytes.data()) != 1)
            return std::unexpected(std::string(kBadIpv6));
        address_v6 v6(bytes);
        std::string text(1, '[');
        text += v6.to_string();
        text += ']';
        return WebHost{std::move(text), address(v6)};
    }
    // Decoding and mapping come before the checks below, because both can produce new characters:
    // "%31" turns into the digit 1, full-width digits become ASCII ones, and "%2F" becomes a "/"
    // that forbidden_in_domain then refuses.
    auto ascii = domain_to_ascii(percent_decode(host));
    if (!ascii) return std::unexpected(std::string(kBadDomain));
    for (unsigned char c : *ascii)
        if (forbidden_in_domain(c)) return std::unexpected(std::string(kBadCharacter));
    if (!ends_in_number(*ascii)) return WebHost{*ascii, std::nullopt};
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::unexpected(std::string(kBadIpv4));
    return WebHost{v4->to_string(), address(*v4)};
}

bool private_v4(std::uint32_t a) {
    auto in = [&](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
           in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xE0000000, 4) ||
           in(0xF0000000, 4);
}

}  // namespace

std::expected<WebHost, std::string> parse_web_host(std::string_view url) {
    // Leading and trailing controls and spaces go, and tabs and line feeds anywhere.
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
    while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
    std::string input;
    for (char c : url)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    // Relies on the scheme being there, so that the first ':' ends it. Any number of slashes or
    // backslashes may follow.
    std::size_t i = input.find(':') + 1;
    while (i < input.size() && (input[i] == '/' || input[i] == '\\')) ++i;
    std::string_view authority = std::string_view(input).substr(i);
    authority = authority.substr(0, authority.find_first_of("/\\?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    // The port starts at the first ':' outside brackets.
    std::size_t end = 0;
    // Colons inside an IPv6 literal are not port separators: in "[::1]:80" the scan stops at index
    // 5.
    bool bracket = false;
    for (; end < authority.size(); ++end) {
        if (authority[end] == '[') bracket = true;
        if (authority[end] == ']') bracket = false;
        if (authority[end] == ':' && !bracket) break;
    }
    std::string_view host = authority.substr(0, end);
    if (host.empty()) return std::unexpected(std::string(kEmptyHost));
    if (end < authority.size()) {
        std::string_view port = authority.substr(end + 1);
        if (port.find_first_not_of("0123456789") != std::string_view::npos)
            return std::unexpected(std::string(kBadPort));
        std::uint64_t value = 0;
        for (char c : port) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > 65535) return std::unexpected(std::string(kBadPort));
        }
    }
    return parse_host(host);
}

bool is_private_ip(const address& ip) {
    if (ip.is_v4()) return private_v4(ip.to_v4().to_uint());
    const auto bytes = ip.to_v6().to_bytes();
    auto last_v4 = [&] {
        return (std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) |
               (std::uint32_t{bytes[14]} << 8) | std::uint32_t{bytes[15]};
    };
    bool ten_zero = std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; });
    bool embeds =
        ten_zero && ((bytes[10] == 0 && bytes[11] == 0) || (bytes[10] == 0xFF && bytes[11] == 0xFF));
    bool nat64 = bytes[0] == 0x00 && bytes[1] == 0x64 && bytes[2] == 0xFF && bytes[3] == 0x9B;
    if (embeds || nat64) return private_v4(last_v4());
    // The masks test prefixes that end inside a byte: 0xFE takes fc and fd for fc00::/7, and 0xC0
    // on the second byte takes fe80 to febf for fe80::/10.
    return (bytes[0] & 0xFE) == 0xFC || (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) || bytes[0] == 0xFF;
}

http::AddressPolicy public_addresses_only() {
    return [](const address& ip) { return !is_private_ip(ip); };
}

}  // namespace trelvin::tools
