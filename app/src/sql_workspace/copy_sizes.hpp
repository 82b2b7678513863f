#pragma once
// The database copies list: every recorded copy with its display name,
// whether its tab is gone, and its size as its server (or the file system)
// tells it. The sizes are asked for all at once, a few per server, within
// one time limit counted from the start of the list, so that a server that
// never answers holds the list up no longer than that and takes no more than
// a few of its connections.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "config/connection.hpp"
#include "db/copies/records.hpp"
#include "json/value.hpp"
#include "secrets/backend.hpp"
#include "sql_workspace/connections.hpp"
#include "sql_workspace/services.hpp"

namespace trelvin::app::sql_workspace {

struct CopyView {
    db::CopyEntry entry;
    std::string label;
    bool orphan = false;
    std::optional<std::uint64_t> size;
};

struct SizeLimits {
    // Counted from the start of the list; a copy not measured by then has no size.
    std::chrono::milliseconds within{2000};
    // Measurements of one server at once.
    std::size_t per_server = 8;
};

// The limits db_copies uses; tests shorten them.
SizeLimits& copy_size_limits();

json::ordered_json copy_view_json(const CopyView& view);

// One view per entry, in the entries' order. Never fails.
boost::asio::awaitable<std::vector<CopyView>> estimate_copy_sizes(
    async::Runtime& runtime, std::vector<db::CopyEntry> entries, config::ConnectionMap connections,
    std::set<std::string> known_folders, std::shared_ptr<secrets::SecretBackend> secrets,
    SizeLimits limits = {});

// The folders of the open tabs that have a local one.
boost::asio::awaitable<std::set<std::string>> known_copy_folders(SqlServices& services);

boost::asio::awaitable<Answer> db_copies(SqlServices& services);

}  // namespace trelvin::app::sql_workspace
