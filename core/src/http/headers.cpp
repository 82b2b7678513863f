/*
 * Looks up header fields by a linear scan and checks them before sending. get_length builds on
 * get, so both see the first match and ignore later duplicates.
 */
#include "http/headers.hpp"
#include "util/ascii.hpp"

#include <fmt/format.h>

#include <charconv>

#include "json/document.hpp"

namespace trelvin::http {

namespace {

// RFC 9110 token characters.
bool is_token_char(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const Header& field : fields_)
        if (util::ascii_iequal(field.name, name)) return std::string_view(field.value);
    return std::nullopt;
}

std::optional<std::uint64_t> Headers::get_length(std::string_view name) const {
    auto value = get(name);
    if (!value || value->empty()) return std::nullopt;
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    // Digits must fill the whole value: "12" gives 12, while "12, 12", "-1" and a number beyond 64
    // bits give none.
    if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return length;
}

std::optional<std::string> header_refusal(const Header& field) {
    bool token = !field.name.empty();
    // One bad character clears the flag for good; an empty name starts out refused.
    for (char c : field.name) token = token && is_token_char(c);
    if (!token) return fmt::format("the header name {} is not a valid token", json::debug_quote(field.name));
    // The explicit length 3 keeps the NUL in the set, where a plain literal would end.
    if (field.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return fmt::format("the value of the header `{}` holds a carriage return, line feed or NUL byte",
                           field.name);
    return std::nullopt;
}

}  // namespace trelvin::http
