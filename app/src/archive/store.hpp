#pragma once
// The archive of closed tabs: archive.json in the configuration folder and
// its list in memory, loaded once at start. One blocking lock guards the
// list; each operation holds it for its whole length, file write included,
// so the file always matches a state the list has had. Every change
// rewrites the whole file (through a temporary sibling, 0600).
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/records.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "sessions/close_tab.hpp"

namespace trelvin::app::archive {

inline constexpr std::string_view kArchiveFile = "archive.json";

struct TabArchive {
    // Empty: the archive lives in memory only and is never written.
    std::filesystem::path path;
    std::mutex mutex;  // "archive"; never held across a wait
    std::vector<ArchiveEntry> entries;
};

// archive.json of the configuration folder.
std::filesystem::path archive_file();

// The archive of the file, in file order. A missing file is empty; one that
// cannot be read, or any of whose entries does not read, is set aside with
// a warning (so the next save cannot overwrite what it held) and the
// archive starts empty.
std::shared_ptr<TabArchive> load_archive(const std::filesystem::path& path);

// The file's text: pretty, "[]" when empty, no newline at the end; fails
// for a folder that is not valid UTF-8.
json::WriteResult<std::string> archive_text(const std::vector<ArchiveEntry>& entries);
// Writes the list; with the lock held. A list that cannot be written leaves
// the file as it was; failures are not reported.
void save_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries);

// Replaces any entry with the same id, appending the new one at the end.
void add_to_archive(TabArchive& archive, ArchiveEntry entry);
std::optional<ArchiveEntry> archived_entry(TabArchive& archive, std::string_view id);
// Removes the first entry with the id; nothing is written when none has it.
std::optional<ArchiveEntry> take_from_archive(TabArchive& archive, std::string_view id);
std::vector<ArchiveEntry> archive_entries(TabArchive& archive);
// The ASCII-lower-cased agent names of the worktree entries; checkout
// entries reserve nothing.
std::set<std::string> archived_agent_names(TabArchive& archive);

// The main checkout of the folder's repository (the first worktree git
// lists); none outside a repository or when git fails.
boost::asio::awaitable<std::optional<std::filesystem::path>> main_checkout_folder(
    std::filesystem::path folder);

// The front-end's settings.json of the configuration folder; none when
// missing, unreadable or not JSON.
std::optional<json::ordered_json> load_ui_settings();

enum class CloseChoice { Close, Archive };
// The "closeChoice" text of the settings, exactly "close" or "archive";
// anything else gives no answer (ask).
std::optional<CloseChoice> close_choice_of(const std::optional<json::ordered_json>& settings);
std::optional<CloseChoice> close_choice();

// Closing a tab as the running application does: entries go to the
// archive, the settings come from settings.json, and the closed tab's build
// output goes to `free_build` (started there, not awaited; kept when null).
class ArchiveCloseNeighbours final : public sessions::CloseNeighbours {
public:
    using FreeBuild = std::function<void(std::filesystem::path, std::set<std::filesystem::path>)>;
    explicit ArchiveCloseNeighbours(std::shared_ptr<TabArchive> archive, FreeBuild free_build = {})
        : archive_(std::move(archive)), free_build_(std::move(free_build)) {}
    void add_to_archive(ArchiveEntry entry) override;
    std::optional<json::ordered_json> load_ui_settings() override;
    void free_build_output(std::filesystem::path folder, std::set<std::filesystem::path> in_use) override {
        if (free_build_) free_build_(std::move(folder), std::move(in_use));
    }

private:
    std::shared_ptr<TabArchive> archive_;
    FreeBuild free_build_;
};

}  // namespace trelvin::app::archive
