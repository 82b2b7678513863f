#pragma once
// The database copies of the tabs' worktrees at run time: the copy job a
// tab opened in a worktree of its own starts, making (or remaking) one copy,
// removing one, and removing every copy of a closing tab's folder. Each copy
// made is one "background" job; "db-copies-changed" tells the front-end to
// read the list again.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/copies/records.hpp"
#include "sql_workspace/services.hpp"

namespace trelvin::app::sql_workspace {

inline constexpr std::string_view kCopiesChangedEvent = "db-copies-changed";

// "db-copies-changed" with a null payload.
void emit_db_copies_changed(SqlServices& services);

// The space of a folder: the main working tree of its repository (the first
// worktree git lists), else the folder itself.
boost::asio::awaitable<std::filesystem::path> space_of(std::filesystem::path folder);

// Makes the copy of `source` for `worktree`, or makes it again when the
// worktree's entry for that source is not ready. A copy that fails while it
// is made is no failure here: the failed entry is the answer. A PostgreSQL
// template copy closes the application's own pool to the source and keeps
// it closed until the copy is made.
boost::asio::awaitable<std::expected<db::CopyEntry, std::string>> make_db_copy(
    std::shared_ptr<SqlServices> services, std::string source, std::string space,
    std::filesystem::path worktree, std::string agent, bool dump);

// Drops one copy and forgets its entry; sends no event.
boost::asio::awaitable<std::expected<void, std::string>> remove_db_copy(SqlServices& services,
                                                                        std::string id);

// Starts the copies of the space's chosen connections for a new worktree,
// one after the other, and returns at once.
void spawn_db_copy_job(std::shared_ptr<SqlServices> services, std::filesystem::path worktree,
                       std::string agent);

// Removes every copy made inside `folder`; each that failed as (its name,
// the error text). Sends "db-copies-changed" afterwards in every case.
boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> drop_session_copies(
    SqlServices& services, std::filesystem::path folder);

}  // namespace trelvin::app::sql_workspace
