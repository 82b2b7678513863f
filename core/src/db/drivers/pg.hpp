#pragma once
// PostgreSQL through libpq: keyword parameters (never a URL), every
// statement through the extended protocol, which takes one statement only,
// rows read one at a time.
#include <memory>

#include "db/client.hpp"

namespace trelvin::db {

Result<std::unique_ptr<ClientConnection>> connect_postgres(const ClientParams& params);

}  // namespace trelvin::db
