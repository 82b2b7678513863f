#pragma once
// Reads that call functions of the person's own making. A stored function, a
// loadable function or an extension's function runs with the server's
// powers, not the read-only transaction's: it can change a global setting or
// write through another connection. Such a read waits for approval.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"

namespace trelvin::db {

// Why the read `sql` must wait for approval like a write: it calls a
// function that is neither on the known-pure list nor one of the server's
// own (the catalog is asked once, and only when such a name appears). None
// when every call is the server's own. A catalog that cannot be asked, or
// a name it cannot be asked about, counts as a call that must wait.
boost::asio::awaitable<std::optional<std::string>> user_function_call(Database& db, std::string_view sql);

}  // namespace trelvin::db
