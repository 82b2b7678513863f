/*
 * Connects the SQL commands of the desktop to the one SQL workspace object held by the application
 * state. Most bodies are thin coroutines that move their by-value arguments into the sql_workspace
 * function of the same name and hand its result back unchanged, errors included. A few decide
 * something first: remove_connection and apply_edits ask for a person, add_connection puts an
 * agent's form through a refusal test, and export_text and pick_sqlite_file bring in a dialog.
 * Caller checks stand before the forwarding call, because once that call returns the work is
 * already done.
 */
#include "commands/sql_bodies.hpp"

#include <filesystem>
#include <utility>

#include "app_control/call_reach.hpp"
#include "commands/save_dialog.hpp"
#include "files/clipboard.hpp"
#include "ipc/person.hpp"
#include "platform/dialogs.hpp"
#include "sql_workspace/connection_form.hpp"
#include "sql_workspace/connections.hpp"
#include "sql_workspace/copy_commands.hpp"
#include "sql_workspace/copy_sizes.hpp"
#include "sql_workspace/export_text.hpp"
#include "sql_workspace/plans.hpp"
#include "sql_workspace/run_sql.hpp"
#include "sql_workspace/saved_items.hpp"
#include "sql_workspace/schemas.hpp"
#include "sql_workspace/suggestions.hpp"
#include "sql_workspace/undo.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;
namespace sql = app::sql_workspace;

// The workspace pointer is dereferenced without a test here and in the bodies below, so the state
// must already hold a workspace when a command arrives.
asio::awaitable<CommandResult> connections(SqlState state) {
    co_return co_await sql::connections(*state->sql);
}

asio::awaitable<CommandResult> connect_database(SqlState state, std::string name) {
    co_return co_await sql::connect_database(*state->sql, std::move(name));
}

asio::awaitable<CommandResult> disconnect_database(SqlState state, std::string name) {
    co_return co_await sql::disconnect_database(*state->sql, std::move(name));
}

// The person check has to come first: a caller it turns down gets the error back before the
// workspace is touched.
asio::awaitable<CommandResult> remove_connection(CallFor who, SqlState state, std::string name) {
    CO_TRY_VOID(require_person(who));
    co_return co_await sql::remove_connection(*state->sql, std::move(name));
}

// Unlike remove_connection, this does not shut agents out altogether. A person goes straight to
// the workspace, while an agent gets there only when the refusal test has nothing to object to.
asio::awaitable<CommandResult> add_connection(CallFor who, SqlState state, sql::NewConnection form) {
    if (!who.person()) {
        // The form is only lent to this test, not moved, because the same form is handed on below
        // when no refusal comes back.
        auto refused = co_await app::app_control::agent_connection_refusal(*state->app_control, form);
        // The test is reversed compared with a usual result: a set value means refused and carries
        // the error to return, an empty one means go on.
        if (refused) co_return std::unexpected(std::move(*refused));
    }
    co_return co_await sql::add_connection(*state->sql, std::move(form));
}

asio::awaitable<CommandResult> test_connection(SqlState state, sql::NewConnection form) {
    co_return co_await sql::test_connection(*state->sql, std::move(form));
}

asio::awaitable<CommandResult> connection_details(SqlState state, std::string name) {
    co_return co_await sql::connection_details(*state->sql, std::move(name));
}

asio::awaitable<CommandResult> allow_plaintext(SqlState state, std::string name) {
    co_return co_await sql::allow_plaintext(*state->sql, std::move(name));
}

// The string parameter shares its name with the namespace alias. The call still resolves, since
// lookup of a name before :: ignores variables.
asio::awaitable<CommandResult> run_sql(SqlState state, std::string connection, std::string sql) {
    co_return co_await sql::run_sql(*state->sql, std::move(connection), std::move(sql));
}

// No connection is passed along, so the id alone has to lead the workspace to the write being
// undone.
asio::awaitable<CommandResult> undo_write(SqlState state, std::int64_t undo_id) {
    co_return co_await sql::undo_write(*state->sql, undo_id);
}

asio::awaitable<CommandResult> explain_sql(SqlState state, std::string connection, std::string sql) {
    co_return co_await sql::explain_sql(*state->sql, std::move(connection), std::move(sql));
}

asio::awaitable<CommandResult> suggest_indexes(SqlState state, std::string connection,
                                               std::vector<std::string> statements) {
    co_return co_await sql::suggest_indexes(*state->sql, std::move(connection), std::move(statements));
}

asio::awaitable<CommandResult> describe_schema(SqlState state, std::string connection) {
    co_return co_await sql::describe_schema(*state->sql, std::move(connection));
}

asio::awaitable<CommandResult> compare_schemas(SqlState state, std::string a, std::string b) {
    co_return co_await sql::compare_schemas(*state->sql, std::move(a), std::move(b));
}

asio::awaitable<CommandResult> table_primary_key(SqlState state, std::string connection, std::string table) {
    co_return co_await sql::table_primary_key(*state->sql, std::move(connection), std::move(table));
}

asio::awaitable<CommandResult> preview_edits(SqlState state, std::string connection, std::string table,
                                             std::vector<sql::RowEdit> edits) {
    co_return co_await sql::preview_edits(*state->sql, std::move(connection), std::move(table),
                                          std::move(edits));
}

// Takes the same connection, table and edits as preview_edits, plus the calling window, which is
// checked before any edit reaches the workspace.
asio::awaitable<CommandResult> apply_edits(CallingWindow window, SqlState state, std::string connection,
                                           std::string table, std::vector<sql::RowEdit> edits) {
    CO_TRY_VOID(require_person(window));
    co_return co_await sql::apply_edits(*state->sql, std::move(connection), std::move(table),
                                        std::move(edits));
}

asio::awaitable<CommandResult> export_text(const AppHandle& app, SqlState state, std::string suggested,
                                           std::string content) {
    // The chooser is a local of this coroutine and is lent to the export, so the export must be
    // awaited here; returning earlier would destroy the chooser while it is in use.
    WindowSaveChooser chooser(app);
    co_return co_await sql::export_text(*state->sql->runtime, chooser, std::move(suggested),
                                        std::move(content));
}

// Ends in one of three ways: an error when no dialog could answer, JSON null when the person
// picked nothing, or the chosen path as a JSON string.
asio::awaitable<CommandResult> pick_sqlite_file(const AppHandle& app) {
    auto service = app.state().get<DialogService>();
    // With no dialog service registered there is nothing to ask, and the caller gets the same
    // error as when the dialog itself fails to answer.
    if (!service) co_return std::unexpected(std::string(app::files::kFileDialogClosed));
    FileDialog dialog;
    dialog.action = FileDialog::Action::Open;
    // The second filter lets a database with an unusual extension be picked; the extension is not
    // checked afterwards.
    dialog.filters = {{"SQLite databases", {"db", "sqlite", "sqlite3", "db3"}}, {"All files", {"*"}}};
    auto answer = co_await ask_file_dialog(app, std::move(service), std::move(dialog));
    if (!answer) co_return std::unexpected(std::string(app::files::kFileDialogClosed));
    // An empty answer is a success, not an error. This test must also stay ahead of front(), which
    // is undefined on an empty list.
    if (answer->empty()) co_return json::ordered_json(nullptr);
    // The connection names the file by its path on this machine.
    if (!std::filesystem::path(answer->front()).is_absolute())
        co_return std::unexpected("that file cannot be opened: not a local path: " + answer->front());
    // Only the first entry is used. On Linux, "/data/shop.db" comes back as it is, while "shop.db"
    // has already ended in the error above because it is relative.
    co_return json::ordered_json(answer->front());
}

asio::awaitable<CommandResult> saved_queries(SqlState state, std::string connection) {
    co_return co_await sql::saved_queries(*state->sql, std::move(connection));
}

asio::awaitable<CommandResult> save_query(SqlState state, std::string connection, std::string name,
                                          std::string sql_text) {
    co_return co_await sql::save_query(*state->sql, std::move(connection), std::move(name),
                                       std::move(sql_text));
}

// The connection travels with the id, so the workspace can tell whose query is meant;
// delete_saved_filter adds the table in the same way.
asio::awaitable<CommandResult> delete_saved_query(SqlState state, std::int64_t id, std::string connection) {
    co_return co_await sql::delete_saved_query(*state->sql, id, std::move(connection));
}

asio::awaitable<CommandResult> saved_filters(SqlState state, std::string connection, std::string table) {
    co_return co_await sql::saved_filters(*state->sql, std::move(connection), std::move(table));
}

// The filter body stays free-form JSON at this level: its shape is not looked at before it is
// passed on.
asio::awaitable<CommandResult> save_filter(SqlState state, std::string connection, std::string table,
                                           std::string name, json::ordered_json body) {
    co_return co_await sql::save_filter(*state->sql, std::move(connection), std::move(table), std::move(name),
                                        std::move(body));
}

asio::awaitable<CommandResult> delete_saved_filter(SqlState state, std::int64_t id, std::string connection,
                                                   std::string table) {
    co_return co_await sql::delete_saved_filter(*state->sql, id, std::move(connection), std::move(table));
}

// The events these send go out through the state's own sink, the same bus
// as the handle's.
asio::awaitable<CommandResult> db_copies(SqlState state) { co_return co_await sql::db_copies(*state->sql); }

asio::awaitable<CommandResult> space_databases(SqlState state, std::string path) {
    co_return co_await sql::space_databases(*state->sql, std::move(path));
}

// The handle is left unnamed here and in the copy commands below, because the work needs only the
// state.
asio::awaitable<CommandResult> set_space_copy(const AppHandle&, SqlState state, std::string path,
                                              std::string connection, bool on) {
    co_return co_await sql::set_space_copy(*state->sql, std::move(path), std::move(connection), on);
}

asio::awaitable<CommandResult> set_never_copy(const AppHandle&, SqlState state, std::string connection,
                                              bool on) {
    co_return co_await sql::set_never_copy(*state->sql, std::move(connection), on);
}

asio::awaitable<CommandResult> drop_db_copy(const AppHandle&, SqlState state, std::string id) {
    co_return co_await sql::drop_db_copy(*state->sql, std::move(id));
}

asio::awaitable<CommandResult> skip_db_copy(const AppHandle&, SqlState state, std::string id) {
    co_return co_await sql::skip_db_copy(*state->sql, std::move(id));
}

// Passes the workspace pointer itself, where the other bodies pass the object it points to, so do
// not add a dereference to match them.
asio::awaitable<CommandResult> retry_db_copy(const AppHandle&, SqlState state, std::string id, bool dump) {
    co_return co_await sql::retry_db_copy(state->sql, std::move(id), dump);
}

asio::awaitable<CommandResult> db_suggestions(SqlState state, std::string path) {
    co_return co_await sql::db_suggestions(*state->sql, std::move(path));
}

asio::awaitable<CommandResult> add_suggestion(SqlState state, std::string path, std::string id) {
    co_return co_await sql::add_suggestion(*state->sql, std::move(path), std::move(id));
}

asio::awaitable<CommandResult> dismiss_suggestion(SqlState state, std::string path, std::string id) {
    co_return co_await sql::dismiss_suggestion(*state->sql, std::move(path), std::move(id));
}

}  // namespace trelvin::desktop
