// Passwords never reach a record in clear, however the statement quotes
// or hides them; other literals stay as written.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sql/redact.hpp"

namespace trelvin::sql {
namespace {

TEST(Redact, EveryPasswordFormIsMasked) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ALTER USER bob PASSWORD 'hunter2'", "ALTER USER bob PASSWORD '***'"},
        {"CREATE USER bob IDENTIFIED BY 'hunter2'", "CREATE USER bob IDENTIFIED BY '***'"},
        {"ALTER ROLE bob PASSWORD $$hunter2$$", "ALTER ROLE bob PASSWORD '***'"},
        {"ALTER ROLE bob PASSWORD $x$hunter2$x$", "ALTER ROLE bob PASSWORD '***'"},
        {"ALTER ROLE bob PASSWORD E'hunter2'", "ALTER ROLE bob PASSWORD '***'"},
        {"ALTER ROLE bob PASSWORD U&'hunter2'", "ALTER ROLE bob PASSWORD '***'"},
        {"ALTER ROLE bob WITH PASSWORD /* c */ 'hunter2'", "ALTER ROLE bob WITH PASSWORD /* c */ '***'"},
        {"SET PASSWORD FOR bob = 'hunter2'", "SET PASSWORD FOR bob = '***'"},
        {"SET PASSWORD FOR 'bob'@'%' = PASSWORD('hunter2')", "SET PASSWORD FOR 'bob'@'%' = PASSWORD('***')"},
        {"ALTER USER bob IDENTIFIED BY 'new1' REPLACE 'hunter2'",
         "ALTER USER bob IDENTIFIED BY '***' REPLACE '***'"},
        {"ALTER USER bob IDENTIFIED BY 'a\\'b hunter2'", "ALTER USER bob IDENTIFIED BY '***'"},
        {"SELECT dblink_connect('host=db password=hunter2 user=x')",
         "SELECT dblink_connect('host=db password=*** user=x')"},
        {"SELECT dblink_connect('password = hunter2')", "SELECT dblink_connect('password = ***')"},
        {"SELECT 'plain', name FROM users WHERE name = 'bob'",
         "SELECT 'plain', name FROM users WHERE name = 'bob'"},
    };
    for (const auto& [sql, want] : cases) {
        const std::string got = redact_passwords(sql);
        EXPECT_EQ(got, want) << sql;
        EXPECT_EQ(got.find("hunter2"), std::string::npos) << sql;
    }
}

}  // namespace
}  // namespace trelvin::sql
