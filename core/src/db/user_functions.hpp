#pragma once
// Statements that may act beyond their transaction through what they call.
// A stored function, a loadable function or an extension's function runs
// with the server's powers, not the read-only transaction's: it can change
// a global setting or write through another connection; so can some of the
// server's own functions, a function called as a column (x.name), and a
// view that calls any of them. Such a read waits for approval, and such a
// write is not tried out before it.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"

namespace trelvin::db {

struct CatalogSnapshot;  // db/function_catalog.hpp

// What the question is asked for. A read runs in a read-only transaction,
// which on PostgreSQL stops every write of its session: the database's own
// functions, operators, casts, domain checks, row policies and foreign
// tables act only where the database has a way out of the session, or
// where they reach what acts outside any transaction (a signal to another
// session, COPY to a file or program, a slot, the statistics; a SECURITY
// DEFINER function of an owner with such powers). The
// dry run of a write, which is rolled back but may step a sequence, is
// judged as if it had one.
enum class Judgement : std::uint8_t { read, before_approval };

// Why running `sql` may act outside its transaction, for the approval
// card; none when all it calls and reads is known to stay inside. The
// known side effects (dblink, nextval, GET_LOCK, …) are told from the text;
// the rest from the database's catalog, kept between statements
// (FunctionCatalog). A catalog that cannot be read, or a text that cannot,
// counts as a call that may act; a text of literals alone needs no
// catalog. SQLite and DuckDB: always none. `known`, when given, is the
// catalog's answer to judge by instead of the kept one.
boost::asio::awaitable<std::optional<std::string>> acting_call(
    Database& db, std::string_view sql, Judgement judgement = Judgement::read,
    std::shared_ptr<const CatalogSnapshot> known = nullptr);

}  // namespace trelvin::db
