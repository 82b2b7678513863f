#include "db/client.hpp"
#include "db/drivers/mysql.hpp"
#include "db/drivers/pg.hpp"
#include "db/drivers/sqlite.hpp"

// Apart from the rest of the client, so that a program reaching one engine
// through its driver does not link (and load) the others.
namespace trelvin::db {

Result<std::unique_ptr<ClientConnection>> connect_client(const ClientParams& params) {
    switch (params.driver) {
        case sql::Driver::postgres:
            return connect_postgres(params);
        case sql::Driver::mysql:
            return connect_mysql(params);
        case sql::Driver::sqlite:
            return connect_sqlite(params);
        case sql::Driver::duckdb:
            break;
    }
    return std::unexpected(CoreError::database("DuckDB is not reached through a client driver"));
}

}  // namespace trelvin::db
