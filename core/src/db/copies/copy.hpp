#pragma once
// Making a database copy for an agent worktree, and dropping it again only
// once its name, place and mark show it is ours.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "async/runtime.hpp"
#include "db/copies/names.hpp"
#include "db/copies/records.hpp"

namespace trelvin::db {

// Never fails: the outcome is in the returned (and stored) entry.
boost::asio::awaitable<CopyEntry> make_copy(async::Runtime& rt, CopyEntry entry,
                                            std::filesystem::path copies_path, CopyRequest request);

// Nothing on success, else the text for the person.
boost::asio::awaitable<std::optional<std::string>> drop_copy(async::Runtime& rt,
                                                             std::filesystem::path copies_path,
                                                             std::string id, config::ConnectionConfig source,
                                                             std::optional<std::string> password);

}  // namespace trelvin::db
