/*
 * Builds the services that the SQL workspace commands run on, and runs those commands to
 * completion on its own runtime. The add functions prepare a database, wrap it in a connection
 * handle and publish a new table in `state`. Tests then change the database through exec() and
 * read a command's JSON or error text through answer(). A connection has to be added before a
 * command can name it.
 */
#pragma once
// The SQL workspace's commands on services whose connection table holds
// real databases: SQLite and DuckDB files in the test's home,
// and scratch databases on the PostgreSQL and MariaDB servers of
// scripts/test.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "db/connection.hpp"
#include "sessions/guarded.hpp"
#include "sql_workspace/connections.hpp"
#include "sql_workspace/services.hpp"
#include "testing/db_servers.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::sql_workspace::testing {

struct Workspace {
    trelvin::testing::TestHome home;
    async::Runtime rt;
    // `state` points at `rt`, so `rt` is declared first and destroyed later.
    SqlServices state;
    db::ConnectionTable table;
    std::map<std::string, std::string> passwords;

    Workspace() { state.runtime = &rt; }

    db::Connection add(const std::string& name, config::ConnectionConfig config) {
        db::ConnectionEnv env;
        env.secrets = std::make_shared<db::testing::MapSecrets>(passwords);
        auto conn = db::new_connection_handle(rt, name, name, std::move(config), env);
        table[name] = conn;
        // The shared table is built anew from `table` at each call, so commands started afterwards
        // see the connections added so far.
        state.connections = std::make_shared<sessions::AsyncShared<db::ConnectionTable>>(table);
        return conn;
    }
    db::Connection add_sqlite(const std::string& name) {
        config::ConnectionConfig c;
        c.driver = sql::Driver::sqlite;
        c.database = (home.root() / (name + ".sqlite")).string();
        // Append mode creates the file if it is absent and keeps what it holds.
        std::fclose(std::fopen(c.database.c_str(), "a"));
        return add(name, c);
    }
    db::Connection add_duckdb(const std::string& name) {
        config::ConnectionConfig c;
        c.driver = sql::Driver::duckdb;
        c.database = (home.root() / (name + ".duckdb")).string();
        duckdb_database made = nullptr;
        EXPECT_EQ(duckdb_open(c.database.c_str(), &made), DuckDBSuccess);
        // Closed before add() makes the handle; this open just creates the database file.
        duckdb_close(&made);
        return add(name, c);
    }
    db::Connection add_server(const std::string& name, const db::testing::ScratchDatabase& scratch) {
        // Stored first, because add() builds the handle's secrets from `passwords`.
        passwords[name] = scratch.server().password;
        return add(name, scratch.config());
    }
    void exec(const db::Connection& c, const std::string& sql) {
        auto r = rt.block_on(c.handle->query(sql, 1000));
        ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }
    // The answer of a command, or its error text.
    std::string answer(boost::asio::awaitable<Answer> command) {
        auto r = rt.block_on(std::move(command));
        return r ? r->dump() : r.error();
    }
};

}  // namespace trelvin::app::sql_workspace::testing
