#pragma once
// MySQL and MariaDB through MariaDB Connector/C: no multi-statements, no
// LOAD DATA LOCAL, rows read unbuffered and the connection given up when a
// read stops early.
#include <memory>

#include "db/client.hpp"

namespace trelvin::db {

Result<std::unique_ptr<ClientConnection>> connect_mysql(const ClientParams& params);

}  // namespace trelvin::db
