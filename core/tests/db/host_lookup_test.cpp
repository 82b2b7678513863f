// Database hosts are looked up within the connect time-out: a resolver
// that never answers fails the connect at the bound instead of holding it
// (and its thread) for as long as it likes.
#include "db/host_lookup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "db/client.hpp"
#include "db/drivers/mysql.hpp"
#include "db/drivers/pg.hpp"
#include "testing/async_run.hpp"
#include "testing/db_servers.hpp"

namespace trelvin::db {
namespace {

using namespace std::chrono_literals;

TEST(HostLookup, OnlyNamesAreLookedUp) {
    struct Case {
        const char* host;
        bool looked_up;
    };
    for (const Case& c :
         {Case{"", false}, Case{"/var/run/postgresql", false}, Case{"127.0.0.1", false}, Case{"::1", false},
          Case{"db1,db2", false}, Case{"localhost", true}, Case{"db.example.com", true}}) {
        EXPECT_EQ(host_needs_lookup(c.host), c.looked_up) << c.host;
        // A host that needs no lookup comes back unchanged as the only entry. The list db1,db2
        // stays one string and is not split here.
        if (!c.looked_up) EXPECT_EQ(lookup_host(c.host, 1s), std::vector<std::string>{c.host}) << c.host;
    }
    auto local = lookup_host("localhost", 10s);
    ASSERT_TRUE(local) << local.error().message();
    // Other addresses, such as ::1, may come along in any order, so the test searches for the IPv4
    // one.
    EXPECT_NE(std::find(local->begin(), local->end(), "127.0.0.1"), local->end());
}

// Stands in for a resolver whose server never answers, until the test ends.
class SilentResolver : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda holds its own shared pointers to the flags. A call still waiting after its
        // lookup has timed out can therefore outlive the fixture and read them.
        set_resolver_for_tests([open = open_, asked = asked_](const std::string&) {
            asked->store(true);
            while (!open->load()) std::this_thread::sleep_for(1ms);
            return std::expected<std::vector<std::string>, std::string>(std::unexpected("closed"));
        });
    }
    void TearDown() override {
        // The silent resolver is taken out first, and only then are the calls still waiting in it
        // let go.
        set_resolver_for_tests(nullptr);
        open_->store(true);
    }
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> asked_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(SilentResolver, ALookupThatNeverAnswersFailsAtTheBound) {
    auto found = lookup_host("db.example.com", 50ms);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(),
              "database error: could not look up the host db.example.com: no answer within 50 ms");
    EXPECT_TRUE(asked_->load());
    // The flag is still down, so the error came from the 50 ms bound and not from the resolver's
    // own answer, which would have been "closed".
    EXPECT_FALSE(open_->load());
}

TEST_F(SilentResolver, ConnectsFailAtTheirTimeOutWhileTheResolverIsSilent) {
    // Both drivers take the same parameters. The port does not matter, as neither gets past the
    // lookup.
    for (auto connect : {&connect_postgres, &connect_mysql}) {
        ClientParams params;
        params.host = "db.example.com";
        params.port = 5432;
        params.database = "orders";
        params.connect_timeout = 1s;
        auto connected = connect(params);
        ASSERT_FALSE(connected);
        EXPECT_NE(connected.error().message().find("could not look up the host db.example.com"),
                  std::string::npos)
            << connected.error().message();
    }
}

// The addresses found go to libpq with the name kept beside them.
TEST(HostLookup, PostgresConnectsByName) {
    TRELVIN_REQUIRE_SERVER(pg, testing::pg_server, "PostgreSQL");
    // The test connects to localhost, so a server elsewhere would not be the one reached.
    if (pg->host != "127.0.0.1" && pg->host != "localhost")
        GTEST_SKIP() << "the server is not on this machine";
    ClientParams params;
    params.host = "localhost";
    params.port = pg->port;
    params.user = pg->user;
    params.password = pg->password;
    params.database = "postgres";
    params.ssl = config::SslMode::Disable;
    params.connect_timeout = 10s;
    auto connected = connect_postgres(params);
    ASSERT_TRUE(connected) << connected.error().message();
}

}  // namespace
}  // namespace trelvin::db
