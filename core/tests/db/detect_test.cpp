// Local database discovery: environment-file lines, Docker's ps output,
// names, and whole runs with a fake docker first on PATH and the service
// probe pointed at listeners this test opens on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "db/detect.hpp"
#include "db/tool_lookup.hpp"
#include "testing/fake_docker.hpp"
#include "testing/scoped_env.hpp"
#include "testing/test_home.hpp"

namespace trelvin::db {
namespace {

namespace fs = std::filesystem;
using sql::Driver;
using testing::ScopedEnv;

// A TCP port on 127.0.0.1 that accepts connections (through the backlog)
// for as long as the object lives.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

std::string docker_line(const std::string& names, const std::string& image, const std::string& ports) {
    return R"({"Command":"x","Image":")" + image + R"(","Names":")" + names + R"(","Ports":")" + ports +
           R"("})";
}

config::ConnectionConfig connection(Driver driver, std::optional<std::string> host,
                                    std::optional<std::uint16_t> port, std::string database) {
    config::ConnectionConfig c;
    c.driver = driver;
    c.host = std::move(host);
    c.port = port;
    c.database = std::move(database);
    return c;
}

TEST(DbDetectLines, ReadsDatabaseUrlLines) {
    struct Case {
        const char* line;
        std::optional<std::pair<std::string, std::string>> want;
    };
    std::vector<Case> cases = {
        {"DATABASE_URL=postgres://localhost/app", {{"DATABASE_URL", "postgres://localhost/app"}}},
        {"export DATABASE_URL='postgres://localhost/app'", {{"DATABASE_URL", "postgres://localhost/app"}}},
        // A comment after the closing quote keeps the quotes in the value.
        {"export DATABASE_URL='postgres://localhost/app' # dev",
         {{"DATABASE_URL", "'postgres://localhost/app'"}}},
        {"  APP_DATABASE_URL = \"mysql://root@h/db\"  ", {{"APP_DATABASE_URL", "mysql://root@h/db"}}},
        {"DATABASE_URL=postgres://h/app # the dev one", {{"DATABASE_URL", "postgres://h/app"}}},
        {"DATABASE_URL=postgres://h/a#b", {{"DATABASE_URL", "postgres://h/a#b"}}},
        {"#DATABASE_URL=postgres://h/app", std::nullopt},
        {"database_url=postgres://h/app", std::nullopt},
        {"REDIS_URL=redis://h", std::nullopt},
        {"DATABASE_URL", std::nullopt},
        {"=postgres://h/app", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(next_database_url_line(c.line), c.want) << c.line;

    auto pairs = database_url_lines("A=1\r\nDATABASE_URL=x\r\nMYSQL_URL=y\nDATABASE_URL=z");
    std::vector<std::pair<std::string, std::string>> want = {
        {"DATABASE_URL", "x"}, {"MYSQL_URL", "y"}, {"DATABASE_URL", "z"}};
    EXPECT_EQ(pairs, want);
}

TEST(DbDetectName, SuggestedNames) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/u/app/data.sqlite3", "data"},
        {"shop.old", "shop"},
        {"my shop", "my_shop"},
        {".env", "_env"},
        {"", "db"},
        {"a.b.c", "a_b"},
        {"caf\xc3\xa9-2", "caf_-2"},
        {"/srv/data/", "data"},
        {"/", "_"},
        {"x/..", "x___"},
        {"Shop-DB", "Shop-DB"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(suggested_name(text), want) << text;
}

TEST(DbDetectDockerPs, ReadsPublishedDatabaseContainers) {
    std::string text = docker_line("pg", "postgres:16", "0.0.0.0:5433->5432/tcp, :::5433->5432/tcp") +
                       "\r\n" + "not json\n" + "[1,2]\n" +
                       docker_line("bp", "bitnami/postgresql", "0.0.0.0:6000->6000/tcp") + "\n" +
                       docker_line("bm", "bitnami/mysql", "3307->3306/tcp") + "\n" +
                       docker_line("cache", "redis:7", "0.0.0.0:6379->6379/tcp") + "\n" +
                       docker_line("exposed", "postgres", "5432/tcp") + "\n" +
                       docker_line("Maria DB", "MariaDB:11", "127.0.0.1:x->3306/tcp, 0.0.0.0:3310->1/tcp") +
                       "\n" + R"({"Names":"odd","Image":7,"Ports":"5434->5432/tcp"})";
    auto found = parse_docker_ps(text);
    ASSERT_EQ(found.size(), 5u);

    const auto& pg = found[0];
    EXPECT_EQ(pg.id, "docker:pg:5433");
    EXPECT_EQ(pg.name, "pg");
    EXPECT_EQ(pg.from, "Docker · postgres:16");
    EXPECT_EQ(pg.host, "localhost");
    EXPECT_EQ(pg.port, 5433);
    EXPECT_EQ(pg.user, "postgres");
    EXPECT_EQ(pg.database, "postgres");
    EXPECT_EQ(pg.driver, Driver::postgres);
    EXPECT_EQ(pg.source, SuggestionSource::Docker);
    EXPECT_FALSE(pg.has_password);

    EXPECT_EQ(found[1].id, "docker:bp:6000");
    EXPECT_EQ(found[1].driver, Driver::postgres);
    EXPECT_EQ(found[2].id, "docker:bm:3307");
    EXPECT_EQ(found[2].driver, Driver::mysql);
    EXPECT_EQ(found[2].user, "root");
    EXPECT_EQ(found[2].database, "");
    // Image matched without regard to case; a host port that is no number skips its mapping only.
    EXPECT_EQ(found[3].id, "docker:Maria DB:3310");
    EXPECT_EQ(found[3].name, "Maria_DB");
    EXPECT_EQ(found[3].driver, Driver::mysql);
    EXPECT_EQ(found[3].from, "Docker · MariaDB:11");
    // An image that is not text counts as empty; the container port still decides.
    EXPECT_EQ(found[4].id, "docker:odd:5434");
    EXPECT_EQ(found[4].from, "Docker · ");
}

TEST(DbDetectJson, WritesTheFrontEndFormWithoutPassword) {
    DbSuggestion s;
    s.id = "env:.env:DATABASE_URL";
    s.name = "app";
    s.from = ".env · DATABASE_URL";
    s.database = "app";
    s.password = "hunter2";
    s.has_password = true;
    s.driver = Driver::postgres;
    EXPECT_EQ(
        suggestion_json(s).dump(),
        R"({"id":"env:.env:DATABASE_URL","name":"app","source":"env","from":".env · DATABASE_URL",)"
        R"("driver":"postgres","host":null,"port":null,"database":"app","user":null,"has_password":true})");
}

// A space folder, a folder put first on PATH, and a runtime.
class DbDetect : public testing::HomeTest {
protected:
    DbDetect() : space_(home_.root() / "space"), docker_(home_.root() / "bin") {
        fs::create_directories(space_);
    }

    void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    // A docker program that runs `body` as a shell script.
    void fake_docker(const std::string& body) { docker_.run(body); }

    std::vector<DbSuggestion> discover(std::vector<config::ConnectionConfig> connections = {}) {
        return rt_.block_on(discover_databases(space_, std::move(connections), options_));
    }

    static std::vector<std::string> ids(const std::vector<DbSuggestion>& list) {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s.id);
        return out;
    }

    fs::path space_;
    testing::FakeDocker docker_;
    const fs::path& bin_ = docker_.folder();
    DiscoveryOptions options_{.service_ports = {}};
    async::Runtime rt_;
};

TEST_F(DbDetect, EnvFilesOfferEachDatabaseOnceFromTheFirstFile) {
    write(space_ / ".env", "# local\nDATABASE_URL=postgres://app:p%40ss@localhost/app\n");
    write(space_ / ".env.local",
          "DATABASE_URL=postgres://127.0.0.1/app\nREPORTS_DATABASE_URL=sqlite:./data/rep.db\n");
    write(space_ / ".env.development", "DATABASE_URL=\xff\xfe\n");  // not UTF-8: skipped
    fake_docker("exit 1\n");

    auto found = discover();
    ASSERT_EQ(ids(found),
              (std::vector<std::string>{"env:.env:DATABASE_URL", "env:.env.local:REPORTS_DATABASE_URL"}));
    EXPECT_EQ(found[0].from, ".env · DATABASE_URL");
    EXPECT_EQ(found[0].name, "app");
    EXPECT_EQ(found[0].user, "app");
    EXPECT_EQ(found[0].password, "p@ss");
    EXPECT_TRUE(found[0].has_password);
    EXPECT_EQ(found[0].source, SuggestionSource::Env);
    EXPECT_EQ(found[1].driver, Driver::sqlite);
    EXPECT_EQ(found[1].database, (space_ / "./data/rep.db").string());
    EXPECT_EQ(found[1].name, "rep");
    EXPECT_FALSE(found[1].has_password);
}

TEST_F(DbDetect, DockerServerIsNotOfferedAgainByTheServiceProbe) {
    Listener pg;
    fake_docker("echo '" +
                docker_line("pg", "postgres:16", "0.0.0.0:" + std::to_string(pg.port()) + "->5432/tcp") +
                "'\n");
    options_.service_ports = {{pg.port(), Driver::postgres}};
    auto found = discover();
    EXPECT_EQ(ids(found), std::vector<std::string>{"docker:pg:" + std::to_string(pg.port())});
}

TEST_F(DbDetect, ServiceProbeSuggestsAnsweringPortsOnly) {
    Listener pg, my, closed;
    std::uint16_t closed_port = closed.port();
    closed.close();
    options_.service_ports = {
        {closed_port, Driver::postgres}, {pg.port(), Driver::postgres}, {my.port(), Driver::mysql}};
    fake_docker("exit 1\n");

    {
        ScopedEnv user("USER", "alice");
        auto found = discover();
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].id, "service:" + std::to_string(pg.port()));
        EXPECT_EQ(found[0].name, "postgres");
        EXPECT_EQ(found[0].from, "Homebrew service");
        EXPECT_EQ(found[0].host, "localhost");
        EXPECT_EQ(found[0].user, "alice");
        EXPECT_EQ(found[0].database, "alice");
        EXPECT_EQ(found[0].source, SuggestionSource::Service);
        EXPECT_EQ(found[1].name, "mysql");
        EXPECT_EQ(found[1].from, "Homebrew service");
        EXPECT_EQ(found[1].user, "root");
        EXPECT_EQ(found[1].database, "");
        EXPECT_EQ(found[1].driver, Driver::mysql);
    }
    {
        ScopedEnv user("USER", nullptr);
        fs::create_directories(home_.root() / "Postgres.app");
        options_.postgres_app = home_.root() / "Postgres.app";
        auto found = discover();
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].user, std::nullopt);
        EXPECT_EQ(found[0].database, "postgres");
        EXPECT_EQ(found[0].from, "Postgres.app");
        EXPECT_EQ(found[1].from, "Homebrew service");
    }
}

TEST_F(DbDetect, ConfiguredPortHidesProbedServersButNotEnvDatabases) {
    Listener pg;
    auto port = std::to_string(pg.port());
    write(space_ / ".env", "DATABASE_URL=postgres://localhost:" + port +
                               "/other\nMYSQL_URL=mysql://localhost:" + port + "/m\n");
    fake_docker("echo '" + docker_line("pg", "postgres:16", "0.0.0.0:" + port + "->5432/tcp") + "'\n");
    options_.service_ports = {{pg.port(), Driver::postgres}};

    // Same driver and port on another host hides Docker and the service, not other databases.
    auto found = discover({connection(Driver::postgres, "db.example", pg.port(), "main")});
    EXPECT_EQ(ids(found), (std::vector<std::string>{"env:.env:DATABASE_URL", "env:.env:MYSQL_URL"}));

    // A configured connection to the same database hides the environment file's line too.
    found = discover({connection(Driver::postgres, "127.0.0.1", pg.port(), "other")});
    EXPECT_EQ(ids(found), std::vector<std::string>{"env:.env:MYSQL_URL"});

    // Another driver on that port hides nothing probed.
    found = discover({connection(Driver::mysql, std::nullopt, pg.port(), "x")});
    EXPECT_EQ(ids(found),
              (std::vector<std::string>{"env:.env:DATABASE_URL", "env:.env:MYSQL_URL", "docker:pg:" + port}));
}

TEST_F(DbDetect, FailingOrHangingDockerYieldsNothingAndOthersComeThrough) {
    Listener pg;
    write(space_ / ".env", "DATABASE_URL=postgres://localhost/app\n");
    options_.service_ports = {{pg.port(), Driver::postgres}};
    options_.docker_timeout = std::chrono::milliseconds(200);
    std::string line = docker_line("pg2", "postgres", "0.0.0.0:1->5432/tcp");
    std::vector<std::string> want = {"env:.env:DATABASE_URL", "service:" + std::to_string(pg.port())};

    fake_docker("echo '" + line + "'\necho 'Cannot connect to the Docker daemon' >&2\nexit 1\n");
    EXPECT_EQ(ids(discover()), want);

    // A docker that hangs after printing is killed at its time-out, and what it printed is dropped.
    fs::path pid_file = home_.root() / "docker.pid";
    fake_docker("echo $$ > '" + pid_file.string() + "'\necho '" + line + "'\nexec sleep 30\n");
    EXPECT_EQ(ids(discover()), want);
    int pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(DbDetect, NoDockerProgram) {
    fs::remove(bin_ / "docker");
    ScopedEnv path("PATH", bin_.string().c_str());
    if (find_db_tool("docker")) GTEST_SKIP() << "a docker program is installed on this machine";
    write(space_ / ".env", "DATABASE_URL=mysql://root@localhost/app\n");
    EXPECT_EQ(ids(discover()), std::vector<std::string>{"env:.env:DATABASE_URL"});
}

TEST_F(DbDetect, RealServersAnswerTheServiceProbe) {
    const char* pg = std::getenv("TRELVIN_TEST_PG_PORT");
    const char* my = std::getenv("TRELVIN_TEST_MYSQL_PORT");
    if (!pg || !my) GTEST_SKIP() << "scripts/test starts PostgreSQL and MariaDB and sets TRELVIN_TEST_*_PORT";
    auto pg_port = static_cast<std::uint16_t>(std::stoi(pg));
    auto my_port = static_cast<std::uint16_t>(std::stoi(my));
    fake_docker("exit 1\n");
    options_.service_ports = {{pg_port, Driver::postgres}, {my_port, Driver::mysql}};
    auto found = discover();
    EXPECT_EQ(ids(found),
              (std::vector<std::string>{"service:" + std::string(pg), "service:" + std::string(my)}));
}

}  // namespace
}  // namespace trelvin::db
