#pragma once
// A PostgreSQL server of the test's own with TLS on, started from the
// binaries of the test server (TRELVIN_TEST_PG_BIN) in a scratch folder,
// with a certificate made at test time, and stopped with the object. Its
// host authentication takes the password, over TLS or not.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "testing/db_servers.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::testing {

class TlsPostgres {
public:
    // nullopt when no PostgreSQL binaries are named; otherwise the running
    // server, or the text of the step that failed.
    static std::optional<std::expected<std::unique_ptr<TlsPostgres>, std::string>> start();
    ~TlsPostgres();
    TlsPostgres(const TlsPostgres&) = delete;
    TlsPostgres& operator=(const TlsPostgres&) = delete;

    const db::testing::Server& server() const { return server_; }

private:
    TlsPostgres() = default;

    TempDir dir_{"trelvin-tls-pg"};
    std::string bin_;
    bool started_ = false;
    db::testing::Server server_;
};

}  // namespace trelvin::testing
