#include "auth/oauth_error.hpp"

#include <fmt/format.h>

#include "json/member.hpp"
#include "json/reader.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"

namespace trelvin::auth {

namespace {

constexpr std::size_t kBodyChars = 200;

}  // namespace

std::string oauth_error_text(std::string_view body) {
    if (auto value = json::read(body); value && value->is_object()) {
        auto error = json::string_member(*value, "error");
        auto description = json::string_member(*value, "error_description");
        if (error && description) return fmt::format("{} \u2014 {}", *error, *description);
        if (error) return std::move(*error);
        if (description) return std::move(*description);
    }
    return util::take_chars(util::trim(body), kBodyChars);
}

}  // namespace trelvin::auth
