#pragma once
// SQLite files through the sqlite3 library: opened without CREATE, one
// statement per text (the prepared tail must hold nothing), reads checked
// read-only by SQLite itself.
#include <memory>

#include "db/client.hpp"

namespace trelvin::db {

Result<std::unique_ptr<ClientConnection>> connect_sqlite(const ClientParams& params);

}  // namespace trelvin::db
