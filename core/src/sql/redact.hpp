#pragma once
// Keeping secrets out of the records the system writes down: the literal
// after PASSWORD, IDENTIFIED BY / AS, SET PASSWORD FOR … =, MASTER_PASSWORD
// and SOURCE_PASSWORD, the old one after REPLACE, the values of a DuckDB
// CREATE SECRET, and the literals an INSERT puts in a password column
// become '***' (any quoting: E'', U&'', $$…$$); so do the value of
// "password=" (or passwd=, pwd=) and a URL's password inside any literal,
// and -p…, --password=… and -u user:… in the command of COPY … PROGRAM.
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::sql {

// A statement with its secrets masked, and the secrets themselves (each as
// written and as the server reads it), so that the other texts of a record
// can lose them too.
struct Redaction {
    std::string text;
    std::vector<std::string> secrets;
};

Redaction redact_statement(std::string_view sql);

// The statement with every secret replaced, wherever it recurs in it too;
// other text unchanged.
std::string redact_passwords(std::string_view sql);

// A text that may quote the statement (a server's error): the statement's
// secrets masked wherever they recur, and the values of password= pairs and
// URLs' passwords.
std::string redact_text(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace trelvin::sql
