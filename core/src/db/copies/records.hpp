#pragma once
// The records of database copies (db-copies.json in the data folder) and
// the person's copy choices (db-copy.json in the configuration folder).
// Readers are lenient: a missing or broken file reads as empty. Writers of
// db-copies.json hold one process-wide lock from read to rename.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/connection.hpp"
#include "error/error.hpp"
#include "json/read_error.hpp"

namespace trelvin::json {
class Node;
}  // namespace trelvin::json

namespace trelvin::db {

enum class CopyState { Making, Ready, Blocked, Failed, Skipped };
std::string_view copy_state_name(CopyState s);

struct EnvEdit {
    std::string file;
    std::string original;
    std::string written;
    bool operator==(const EnvEdit&) const = default;
};

struct CopyEntry {
    std::string id;
    std::string source;
    std::string name;
    sql::Driver driver = sql::Driver::postgres;
    std::filesystem::path worktree;
    std::filesystem::path space;
    std::string agent;
    CopyState state = CopyState::Making;
    std::uint64_t made = 0;
    std::optional<std::string> error;
    std::vector<std::string> blockers;
    bool tracked = false;
    std::vector<EnvEdit> env;
    bool operator==(const CopyEntry&) const = default;
};

struct CopySettings {
    std::map<std::string, std::set<std::string>> spaces;
    std::set<std::string> never_copy;
    std::set<std::string> from_env;
    std::map<std::string, std::set<std::string>> dismissed;
    bool operator==(const CopySettings&) const = default;
};

// The readers of both files, on the JSON record readers' rules: members in
// any order, other keys skipped, a key given twice refused, a CopyState or
// Driver by its name.
json::ReadResult<void> read_value(const json::Node& node, CopyState& out);
json::ReadResult<void> read_value(const json::Node& node, EnvEdit& out);
json::ReadResult<void> read_value(const json::Node& node, CopyEntry& out);
json::ReadResult<void> read_value(const json::Node& node, CopySettings& out);

std::filesystem::path copies_file();
std::vector<CopyEntry> load_copies(const std::filesystem::path& path);
std::optional<CopyEntry> find_copy(const std::filesystem::path& path, const std::string& id);
std::vector<CopyEntry> copies_for_worktree(const std::filesystem::path& path,
                                           const std::filesystem::path& folder);
void save_copies(const std::filesystem::path& path, const CopyEntry& entry);
void mark_interrupted_copies(const std::filesystem::path& path);
void remove_copy_entry(const std::filesystem::path& path, const std::string& id);
// Reads the list, lets `change` edit it and rewrites the file, all under
// the copies-file lock, so a read-then-save cannot lose another writer's
// entry. Nothing is written when the file can be neither read nor moved
// aside.
void edit_copies(const std::filesystem::path& path,
                 const std::function<void(std::vector<CopyEntry>&)>& change);

// The text of the file for a list (pretty, no newline at the end).
std::string copies_json(const std::vector<CopyEntry>& list);

CopySettings load_copy_settings();
CopySettings load_copy_settings_from(const std::filesystem::path& file);
Result<void> save_copy_settings(const CopySettings& settings);
Result<void> save_copy_settings_to(const std::filesystem::path& file, const CopySettings& settings);
// Reads the settings, lets `change` edit them and writes them back, all
// under one process-wide lock, so that two changes at once never lose one.
// `change` answering false writes nothing (the result is then false). A
// file that exists but cannot be read is an error and stays as it is; one
// that does not parse is set aside first. Blocking.
Result<bool> edit_copy_settings_in(const std::filesystem::path& file,
                                   const std::function<bool(CopySettings&)>& change);
Result<bool> edit_copy_settings(const std::function<bool(CopySettings&)>& change);
std::vector<std::string> find_space_copy(const CopySettings& settings, const std::filesystem::path& space);

// Two paths equal component by component (a/b equals a//b/).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `inner`'s components start with all of `outer`'s.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace trelvin::db
