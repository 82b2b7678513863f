#pragma once
// The edit cycle of config.toml: read the file, change the document, write
// it back whole through a temporary file. Every cycle in the process runs
// under one lock, so two edits (or an edit and the move of connections out
// of the file) never undo one another.
//
// These are synchronous and do blocking file I/O on the calling thread;
// callers on the async runtime run them on the blocking pool (run_blocking).
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "toml/document.hpp"

namespace trelvin::toml {

// The process-wide lock of the edit cycle. edit_file takes it itself; take
// it directly only to run a cycle of your own (read_text, change, write_back)
// and never call edit_file while holding it.
[[nodiscard]] std::unique_lock<std::mutex> lock_edits();

// The whole file as UTF-8 text, through the bounded reader of our state
// files (a link is followed; a FIFO, a folder or a file past the cap is
// refused without waiting). A missing file is the empty text; any other
// failure, and content that is not UTF-8, is CoreError::io.
Result<std::string> read_text(const std::filesystem::path& path);

// Replaces the file's content so that a failure part-way leaves the old
// content in place: temporary sibling, flushed to disk, one rename. The new
// file keeps the permission bits of the one it replaces (0666 less the umask
// for a new file); a symbolic link stays and the file it points to is
// replaced. Missing folders are created. Fails with CoreError::io.
Result<void> write_back(const std::filesystem::path& path, std::string_view text);

// CoreError::config "{path} is not valid TOML: {description}", for a
// config.toml that does not parse.
CoreError invalid_toml(const std::filesystem::path& path, const ParseError& error);

// Under the lock: reads the file, parses it (a failure is CoreError::config
// "{path} is not valid TOML: {description}"), applies `change` (whose error
// is passed on, nothing written) and writes the result back, even when the
// change left the document as it was.
Result<void> edit_file(const std::filesystem::path& path,
                       const std::function<Result<void>(Document&)>& change);

}  // namespace trelvin::toml
