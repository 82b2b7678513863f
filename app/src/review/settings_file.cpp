/*
 * Reads and rewrites JSON settings tables whose top-level members go one by one to a caller's
 * callback. A faulty read is told to the person rather than returned, and groups the callback
 * already accepted stay in force. A rewrite runs `read`, `next` and the write in that order under
 * one process-wide mutex, and the two callbacks share the table between them.
 */
#include "review/settings_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "json/reader.hpp"

#include "sessions/state_file.hpp"
#include "util/fs.hpp"
#include "util/notices.hpp"

namespace trelvin::app::review {

namespace {

constexpr mode_t kSettingsMode = 0666;

std::mutex& settings_files_mutex() {
    static std::mutex mutex;  // "settings files"; held for one read-change-write, never across a wait
    return mutex;
}

// Said once in the run: the file is read again at every use.
void say_once(const std::filesystem::path& path, const std::string& what) {
    // The notice key holds the path but not the reason, so different faults of one file share it.
    const std::string told =
        fmt::format("{}: {}; the defaults are in force for them.", path.filename().string(), what);
    if (util::tell_person("settings-file:" + path.string(), told, path.string()))
        std::fputs(
            fmt::format("warning: {}: {}; the defaults are in force for them\n", path.string(), what).c_str(),
            stderr);
}

}  // namespace

json::ReadResult<void> read_groups_of(
    const json::Node& root,
    const std::function<json::ReadResult<void>(const std::string&, const json::Node&)>& read_one) {
    if (!root->is_object()) return std::unexpected(root.invalid_type("a map"));
    // A group's error does not fail the whole read; the group is merely missing from the caller's
    // table, and so from the text put_space_setting then writes.
    for (const json::Member member : root.members()) (void)read_one(member.key, member.value);
    return {};
}

void read_settings_table(
    const std::filesystem::path& path,
    const std::function<json::ReadResult<void>(const std::string&, const json::Node&)>& read_one) {
    auto text = util::read_regular_file(path, sessions::kMaxReadStateFileBytes, util::FinalLink::Follow);
    if (!text) {
        // A missing file stays silent. The kind is tested first, so io_error() is asked only of an
        // Io error.
        if (text.error().kind() != CoreError::Kind::Io || text.error().io_error().errnum != ENOENT)
            say_once(path, fmt::format("the file could not be read ({})", text.error().message()));
        return;
    }
    auto doc = json::read_document(*text, {json::Duplicates::KeepLast});
    if (!doc) {
        say_once(path, fmt::format("the file could not be read ({})", doc.error().message()));
        return;
    }
    const json::Node root = doc->root();
    if (!root->is_object()) {
        say_once(path, "the file is not a table of settings");
        return;
    }
    std::vector<std::string> left_out;
    std::string first_fault;
    for (const json::Member member : root.members())
        if (auto ok = read_one(member.key, member.value); !ok) {
            // All failed names are listed but only the first message is kept: if x and y fail, the
            // text names "x, y" with x's reason. This test must come before the push.
            if (left_out.empty()) first_fault = ok.error().message();
            left_out.push_back(member.key);
        }
    if (left_out.empty()) return;
    std::string names;
    for (const std::string& name : left_out) names += (names.empty() ? "" : ", ") + name;
    say_once(path, fmt::format("the settings of {} could not be read ({})", names, first_fault));
}

std::expected<void, std::string> rewrite_settings_file(
    const std::filesystem::path& path, const std::function<json::ReadResult<void>(const json::Node&)>& read,
    const std::function<std::string()>& next) {
    // The lock spans both read and write; otherwise two changes could start from the same table
    // and the later write would undo the earlier. The mutex is not recursive, so neither callback
    // may call rewrite_settings_file.
    std::lock_guard lock(settings_files_mutex());
    (void)sessions::read_state_file(path, read);
    auto written = util::write_atomic_with_mode(path, next(), kSettingsMode);
    if (!written) {
        const CoreError& error = written.error();
        return std::unexpected(error.kind() == CoreError::Kind::Io ? error.io_error().message()
                                                                   : error.message());
    }
    return {};
}

}  // namespace trelvin::app::review
