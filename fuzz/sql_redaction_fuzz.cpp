// Password redaction on arbitrary statements, and on every password form
// with a fuzzed secret: whatever the secret holds, it never survives
// redaction in any of the quotings a dialect offers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sql/redact.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view sql) {
    fprintf(stderr, "fuzz invariant broken: %s\n%.*s\n", what, static_cast<int>(sql.size()), sql.data());
    abort();
}

std::string doubled(std::string_view secret, char quote) {
    std::string out;
    for (char c : secret) {
        out += c;
        if (c == quote) out += c;
    }
    return out;
}

bool all_alnum(std::string_view s) {
    for (unsigned char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)trelvin::sql::redact_passwords(text);
    if (size < 2) return 0;

    // The first byte picks the form, the rest is the secret.
    const unsigned form = data[0] % 8;
    std::string_view secret = text.substr(1);
    // A secret too short or too common can appear in the statement's own words.
    if (secret.size() < 8 || !all_alnum(secret.substr(0, 4))) return 0;
    for (char c : secret)
        if (c == '\0' || c == '\\') return 0;  // backslash escapes differ by dialect and setting
    auto statement = [form](std::string_view secret) -> std::string {
        switch (form) {
            case 0:
                return "ALTER USER bob WITH PASSWORD '" + doubled(secret, '\'') + "'";
            case 1:
                return "CREATE USER 'bob'@'%' IDENTIFIED BY '" + doubled(secret, '\'') + "'";
            case 2:
                return "SET PASSWORD FOR bob = '" + doubled(secret, '\'') + "'";
            case 3:
                return "ALTER ROLE bob PASSWORD /* c */ '" + doubled(secret, '\'') + "'";
            case 4:
                return "ALTER ROLE bob PASSWORD $x$" + std::string(secret) + "$x$";
            case 5:
                return "ALTER ROLE bob PASSWORD E'" + doubled(secret, '\'') + "'";
            case 6:
                return "ALTER USER bob IDENTIFIED BY 'new' REPLACE '" + doubled(secret, '\'') + "'";
            default:
                return "SELECT dblink_connect('host=db password=" + std::string(secret) + " user=u')";
        }
    };
    if (form == 4 && (secret.find("$x$") != std::string_view::npos || secret.ends_with("$x"))) return 0;
    if (form == 7 && !all_alnum(secret)) return 0;
    // A secret that the redacted text spells by itself ("SSWORD '*") proves nothing.
    if (trelvin::sql::redact_passwords(statement("qqqqqqqq")).find(secret) != std::string::npos) return 0;
    const std::string sql = statement(secret);
    std::string out = trelvin::sql::redact_passwords(sql);
    if (out.find(secret) != std::string::npos) fail("a password survived redaction", sql);
    return 0;
}
