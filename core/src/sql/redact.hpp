#pragma once
// Keeping passwords out of the records the system writes down: the literal
// after PASSWORD, IDENTIFIED BY / AS, SET PASSWORD FOR … = and the old one
// after REPLACE becomes '***' (any quoting: E'', U&'', $$…$$), and so does
// the value of "password=" inside a connection string.
#include <string>
#include <string_view>

namespace trelvin::sql {

// The statement with every password literal replaced; other text unchanged.
std::string redact_passwords(std::string_view sql);

}  // namespace trelvin::sql
