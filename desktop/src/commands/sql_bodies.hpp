/*
 * Declares the coroutines that answer the SQL commands, all working on one managed application
 * state and all answering with a CommandResult, which is either a JSON value or an error text. The
 * leading parameters show what a body depends on: CallFor or CallingWindow where the caller
 * matters, AppHandle where a handle is part of the call, SqlState for the workspace. Strings,
 * lists and forms are taken by value so that they live in the coroutine frame across suspensions.
 * AppHandle is the exception: it is a reference, and must outlive the awaited call.
 */
#pragma once
// The bodies of the SQL workspace's connection rows: each hands its keys to
// the SQL workspace of the application (app/src/sql_workspace) on the
// managed AppState.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/app_handle.hpp"
#include "ipc/command_binding.hpp"
#include "json/value.hpp"
#include "sql_workspace/connection_form.hpp"
#include "sql_workspace/grid_edits.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using SqlState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> connections(SqlState state);
// The name is the key that ties these commands together: the same kind of string selects the
// connection to open, close, remove or describe.
boost::asio::awaitable<CommandResult> connect_database(SqlState state, std::string name);
boost::asio::awaitable<CommandResult> disconnect_database(SqlState state, std::string name);
// Needs the caller because only a person may remove a connection.
boost::asio::awaitable<CommandResult> remove_connection(CallFor who, SqlState state, std::string name);
// Needs the caller because an agent's form can be refused, while a person's form goes directly to
// the workspace.
boost::asio::awaitable<CommandResult> add_connection(CallFor who, SqlState state,
                                                     app::sql_workspace::NewConnection form);
// Takes the whole form rather than a name, so settings can be tried without a stored connection to
// refer to.
boost::asio::awaitable<CommandResult> test_connection(SqlState state, app::sql_workspace::NewConnection form);
boost::asio::awaitable<CommandResult> connection_details(SqlState state, std::string name);
boost::asio::awaitable<CommandResult> allow_plaintext(SqlState state, std::string name);

boost::asio::awaitable<CommandResult> run_sql(SqlState state, std::string connection, std::string sql);
// The id is a signed 64-bit number and is passed on without a range check, so an unknown or
// negative one is for the workspace to answer.
boost::asio::awaitable<CommandResult> undo_write(SqlState state, std::int64_t undo_id);
boost::asio::awaitable<CommandResult> explain_sql(SqlState state, std::string connection, std::string sql);
boost::asio::awaitable<CommandResult> suggest_indexes(SqlState state, std::string connection,
                                                      std::vector<std::string> statements);
boost::asio::awaitable<CommandResult> describe_schema(SqlState state, std::string connection);
// Both arguments are passed on in the order given, so swapping them swaps the sides of the
// comparison.
boost::asio::awaitable<CommandResult> compare_schemas(SqlState state, std::string a, std::string b);
boost::asio::awaitable<CommandResult> table_primary_key(SqlState state, std::string connection,
                                                        std::string table);
// Shares its connection, table and edits with apply_edits, so the list that was previewed can be
// sent again unchanged to be applied.
boost::asio::awaitable<CommandResult> preview_edits(SqlState state, std::string connection, std::string table,
                                                    std::vector<app::sql_workspace::RowEdit> edits);
// Only from a person's window.
boost::asio::awaitable<CommandResult> apply_edits(CallingWindow window, SqlState state,
                                                  std::string connection, std::string table,
                                                  std::vector<app::sql_workspace::RowEdit> edits);
// Shows the save dialog through the window's DialogService.
boost::asio::awaitable<CommandResult> export_text(const AppHandle& app, SqlState state, std::string suggested,
                                                  std::string content);

// The SQLite file the person picks in the file-open dialog; null when cancelled.
boost::asio::awaitable<CommandResult> pick_sqlite_file(const AppHandle& app);
boost::asio::awaitable<CommandResult> saved_queries(SqlState state, std::string connection);
boost::asio::awaitable<CommandResult> save_query(SqlState state, std::string connection, std::string name,
                                                 std::string sql);
boost::asio::awaitable<CommandResult> delete_saved_query(SqlState state, std::int64_t id,
                                                         std::string connection);
boost::asio::awaitable<CommandResult> saved_filters(SqlState state, std::string connection,
                                                    std::string table);
// Filters are kept by connection and table, whereas save_query asks for a connection only.
boost::asio::awaitable<CommandResult> save_filter(SqlState state, std::string connection, std::string table,
                                                  std::string name, json::ordered_json body);
boost::asio::awaitable<CommandResult> delete_saved_filter(SqlState state, std::int64_t id,
                                                          std::string connection, std::string table);

// Database copies: the list, a space's choices, single copies, suggestions.
boost::asio::awaitable<CommandResult> db_copies(SqlState state);
boost::asio::awaitable<CommandResult> space_databases(SqlState state, std::string path);
// One flag covers both directions: the same command switches the choice on and off for one
// connection in one space.
boost::asio::awaitable<CommandResult> set_space_copy(const AppHandle& app, SqlState state, std::string path,
                                                     std::string connection, bool on);
// Has no path, unlike set_space_copy, so the choice concerns the connection and not a single
// space.
boost::asio::awaitable<CommandResult> set_never_copy(const AppHandle& app, SqlState state,
                                                     std::string connection, bool on);
boost::asio::awaitable<CommandResult> drop_db_copy(const AppHandle& app, SqlState state, std::string id);
boost::asio::awaitable<CommandResult> skip_db_copy(const AppHandle& app, SqlState state, std::string id);
// The dump flag is forwarded untouched with the id of the copy to try again.
boost::asio::awaitable<CommandResult> retry_db_copy(const AppHandle& app, SqlState state, std::string id,
                                                    bool dump);
boost::asio::awaitable<CommandResult> db_suggestions(SqlState state, std::string path);
// Takes the path as well as the id, matching db_suggestions, which lists by path.
boost::asio::awaitable<CommandResult> add_suggestion(SqlState state, std::string path, std::string id);
boost::asio::awaitable<CommandResult> dismiss_suggestion(SqlState state, std::string path, std::string id);

}  // namespace trelvin::desktop
