// Passwords never reach a record in clear, however the statement quotes
// or hides them; other literals stay as written.
#include <fmt/format.h>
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
        {"CHANGE MASTER TO MASTER_HOST='db', MASTER_PASSWORD='hunter2'",
         "CHANGE MASTER TO MASTER_HOST='db', MASTER_PASSWORD='***'"},
        {"CHANGE REPLICATION SOURCE TO SOURCE_PASSWORD = 'hunter2', SOURCE_USER='r'",
         "CHANGE REPLICATION SOURCE TO SOURCE_PASSWORD = '***', SOURCE_USER='r'"},
        {"CREATE SERVER s OPTIONS (ssl_password 'hunter2')", "CREATE SERVER s OPTIONS (ssl_password '***')"},
        {"CREATE SUBSCRIPTION s CONNECTION 'postgresql://rep:hunter2@db:5432/app' PUBLICATION p",
         "CREATE SUBSCRIPTION s CONNECTION 'postgresql://rep:***@db:5432/app' PUBLICATION p"},
        {"SELECT dblink('mysql://u:hunter2@h/db', 'x'), 'https://example.com/a:b@c'",
         "SELECT dblink('mysql://u:***@h/db', 'x'), 'https://example.com/a:b@c'"},
        {"SELECT 'postgres://u:p%40ss@hunter2@host/db'", "SELECT 'postgres://u:***@host/db'"},
        // A quoted conninfo value is taken whole, however it is quoted.
        {"SELECT dblink('password=''hunter2'' host=h', 'SELECT 1')",
         "SELECT dblink('password=''***'' host=h', 'SELECT 1')"},
        {"SELECT dblink('password = ''my hunter2'' host=h', 'x')",
         "SELECT dblink('password = ''***'' host=h', 'x')"},
        {"SELECT dblink_connect($$host=h password='hunter2 x' user=u$$)",
         "SELECT dblink_connect($$host=h password='***' user=u$$)"},
        {"SELECT dblink_connect(E'password=\\'hunter2\\' host=h')",
         "SELECT dblink_connect(E'password=\\'***\\' host=h')"},
        {"SELECT dblink_connect('host=h password=''hunter2')",
         "SELECT dblink_connect('host=h password=''***')"},
        // An option named in double quotes is the option.
        {"CREATE USER MAPPING FOR bob SERVER s OPTIONS (user 'bob', \"password\" 'hunter2')",
         "CREATE USER MAPPING FOR bob SERVER s OPTIONS (user 'bob', \"password\" '***')"},
        {"ALTER USER MAPPING FOR bob SERVER s OPTIONS (SET \"Password\" 'hunter2', user 'bob')",
         "ALTER USER MAPPING FOR bob SERVER s OPTIONS (SET \"Password\" '***', user 'bob')"},
        {"CREATE SERVER s OPTIONS (`password` 'hunter2')", "CREATE SERVER s OPTIONS (`password` '***')"},
        {"SELECT \"password\", 'bob' FROM t", "SELECT \"password\", 'bob' FROM t"},
        {"SELECT 'plain', name FROM users WHERE name = 'bob'",
         "SELECT 'plain', name FROM users WHERE name = 'bob'"},
    };
    for (const auto& [sql, want] : cases) {
        const std::string got = redact_passwords(sql);
        EXPECT_EQ(got, want) << sql;
        EXPECT_EQ(got.find("hunter2"), std::string::npos) << sql;
    }
}

// The worst case, once: a huge statement of many secrets and many URL
// starts is redacted whole, in bounded work.
TEST(Redact, HugeStatementsAreRedactedWhole) {
    std::string sql = "INSERT INTO users (name, password) VALUES ";
    for (int i = 0; i < 20000; ++i) sql += fmt::format("{}('u{}', 'pw-{}-secret')", i ? ", " : "", i, i);
    sql += "; SELECT '";
    for (int i = 0; i < 100000; ++i) sql += "x://y:";
    sql += "'";
    const std::string out = redact_passwords(sql);
    EXPECT_EQ(out.find("-secret"), std::string::npos);
    EXPECT_NE(out.find("('u19999', '***')"), std::string::npos);
}

}  // namespace
}  // namespace trelvin::sql
