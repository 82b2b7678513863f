#pragma once
// How the file tools reach a working directory. The tools never touch the
// disk themselves; a host supplies this interface (LocalWorkspaceFs for a
// folder on this machine). Paths are the agent's texts, relative to the
// working directory. The operations of run_command (a background job's
// folder, a foreground run) join this interface with that tool.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::tools {

using workspace::FileTime;

class WorkspaceFs {
public:
    virtual ~WorkspaceFs() = default;

    // Names this file access in audit records.
    virtual std::string audit_label() const = 0;
    virtual boost::asio::awaitable<Result<std::string>> read_text(std::string path) = 0;
    virtual boost::asio::awaitable<Result<void>> write_text(std::string path, std::string text) = 0;
    // The report of the matches (empty when nothing matched).
    virtual boost::asio::awaitable<Result<std::string>> search_text(std::string pattern) = 0;
    virtual boost::asio::awaitable<Result<std::vector<std::string>>> glob_paths(std::string pattern) = 0;
    // None when the file does not exist or cannot be read.
    virtual boost::asio::awaitable<std::optional<FileTime>> modified_time(std::string path) = 0;
};

}  // namespace trelvin::tools
