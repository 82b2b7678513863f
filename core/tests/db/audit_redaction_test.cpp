// Secrets never reach audit.log: every form of a secret in a statement, as
// redact_passwords masks it and as real statements leave it in the log,
// denied and then approved, with the servers' errors that quote it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "db/audit_log.hpp"
#include "runner_fixture.hpp"
#include "sql/redact.hpp"

namespace trelvin::db {
namespace {

using namespace trelvin::db::testing;

constexpr std::string_view kSecret = "sEcret42";

struct SecretCase {
    sql::Driver driver;  // where the statement runs in the log test
    std::string sql;
    std::string redacted;
};

const std::vector<SecretCase>& secret_cases() {
    using sql::Driver;
    static const std::vector<SecretCase> cases = {
        {Driver::postgres, "ALTER ROLE h7_nobody PASSWORD 'sEcret42'", "ALTER ROLE h7_nobody PASSWORD '***'"},
        // The server's error quotes the statement from BOGUS on.
        {Driver::mysql, "CREATE USER h7 BOGUS IDENTIFIED BY 'sEcret42'",
         "CREATE USER h7 BOGUS IDENTIFIED BY '***'"},
        {Driver::mysql, "CHANGE MASTER TO BOGUS=1, MASTER_PASSWORD='sEcret42'",
         "CHANGE MASTER TO BOGUS=1, MASTER_PASSWORD='***'"},
        {Driver::mysql, "CHANGE REPLICATION SOURCE TO SOURCE_PASSWORD = 'sEcret42'",
         "CHANGE REPLICATION SOURCE TO SOURCE_PASSWORD = '***'"},
        {Driver::duckdb,
         "CREATE SECRET h7 (TYPE s3, KEY_ID 'AKIAH7H7', SECRET 'sEcret42', REGION 'eu-west-1')",
         "CREATE SECRET h7 (TYPE s3, KEY_ID '***', SECRET '***', REGION 'eu-west-1')"},
        // The server's error names the program, command line and all.
        {Driver::postgres, "COPY t FROM PROGRAM 'PGPASSWORD=sEcret42 /bin/false'",
         "COPY t FROM PROGRAM 'PGPASSWORD=*** /bin/false'"},
        {Driver::postgres, "COPY t FROM PROGRAM '/bin/false -h db -psEcret42 app'",
         "COPY t FROM PROGRAM '/bin/false -h db -p*** app'"},
        {Driver::postgres, "COPY t FROM PROGRAM '/bin/false -u bob:sEcret42 https://h/x'",
         "COPY t FROM PROGRAM '/bin/false -u bob:*** https://h/x'"},
        {Driver::postgres, "SELECT dblink_connect('postgresql://bob:sEcret42@127.0.0.1:1/app')",
         "SELECT dblink_connect('postgresql://bob:***@127.0.0.1:1/app')"},
        {Driver::postgres, "SELECT dblink_connect('host=127.0.0.1 port=1 password=sEcret42')",
         "SELECT dblink_connect('host=127.0.0.1 port=1 password=***')"},
        {Driver::postgres,
         "INSERT INTO users (name, password) VALUES ('bob', 'sEcret42'), ('al', md5('sEcret42'))",
         "INSERT INTO users (name, password) VALUES ('bob', '***'), ('al', md5('***'))"},
        // Masked in its column, and wherever else it stands.
        {Driver::postgres, "INSERT INTO users (password, name) VALUES ('sEcret42', 'sEcret42')",
         "INSERT INTO users (password, name) VALUES ('***', '***')"},
        // The server's error quotes the duplicate value.
        {Driver::mysql, "INSERT INTO users (name, `password`) VALUES ('bob', 'sEcret42')",
         "INSERT INTO users (name, `password`) VALUES ('bob', '***')"},
        {Driver::mysql, "UPDATE users SET password_hash = 'sEcret42' WHERE name = 'al'",
         "UPDATE users SET password_hash = '***' WHERE name = 'al'"},
    };
    return cases;
}

TEST(AuditRedaction, EverySecretFormIsMasked) {
    for (const auto& c : secret_cases()) {
        EXPECT_EQ(sql::redact_passwords(c.sql), c.redacted) << c.sql;
        const auto redaction = sql::redact_statement(c.sql);
        EXPECT_EQ(
            sql::redact_text(fmt::format("near '{}' at line 1", c.sql), redaction.secrets).find(kSecret),
            std::string::npos)
            << c.sql;
    }
    // An error that quotes a command line or a URL loses its password
    // whatever the statement was.
    EXPECT_EQ(sql::redact_text("program \"PGPASSWORD=abc psql\" failed; see mysql://u:pw@h/db", {}),
              "program \"PGPASSWORD=*** psql\" failed; see mysql://u:***@h/db");
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(AuditRedaction, AuditLogKeepsNoSecretDeniedOrApproved) {
    auto pg = pg_server();
    auto my = mysql_server();
    if (!pg || !my) GTEST_SKIP() << "PostgreSQL and MariaDB are not running here (scripts/test starts them)";
    ScratchDatabase pg_scratch(*pg);
    pg_scratch.exec("CREATE EXTENSION IF NOT EXISTS dblink");
    pg_scratch.exec("CREATE TABLE t(a TEXT)");
    pg_scratch.exec("CREATE TABLE users(id SERIAL PRIMARY KEY, name TEXT, password TEXT)");
    ScratchDatabase my_scratch(*my);
    my_scratch.exec(
        "CREATE TABLE users(name VARCHAR(8) PRIMARY KEY, password VARCHAR(64) UNIQUE, password_hash TEXT)");
    my_scratch.exec("INSERT INTO users VALUES ('al', 'sEcret42', NULL)");

    std::map<sql::Driver, Fixture> fixtures;
    fixtures[sql::Driver::postgres].open("pg", pg_scratch.config(), password_of("pg", *pg));
    fixtures[sql::Driver::mysql].open("my", my_scratch.config(), password_of("my", *my));
    Fixture& duck = fixtures[sql::Driver::duckdb];
    ASSERT_NO_FATAL_FAILURE(open_duckdb_file(duck));

    const auto path = duck.home.root() / "audit.log";
    auto log = std::make_shared<AuditLog>(path);
    std::size_t failed = 0;
    for (const auto& c : secret_cases()) {
        SCOPED_TRACE(c.sql);
        Fixture& f = fixtures.at(c.driver);
        ScriptedGate no(false);
        EXPECT_FALSE(f.run(c.sql, no, log));
        EXPECT_EQ(no.asked, 1);
        ScriptedGate yes(true);
        if (!f.run(c.sql, yes, log)) ++failed;
    }
    const std::string written = slurp(path);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2 * static_cast<long>(secret_cases().size()));
    EXPECT_EQ(written.find(kSecret), std::string::npos) << written;
    EXPECT_EQ(written.find("AKIAH7H7"), std::string::npos) << written;
    // Most of them fail on the server, and their errors are in the log.
    EXPECT_GE(failed, 8u);
    EXPECT_NE(written.find("Duplicate entry '***'"), std::string::npos) << written;
    EXPECT_NE(written.find("program \\\"PGPASSWORD=*** /bin/false\\\" failed"), std::string::npos) << written;
}

}  // namespace
}  // namespace trelvin::db
