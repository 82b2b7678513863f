#pragma once
// The start tool's list of a tab's workflows, kept per folder while an
// inotify watch says the folder has not changed, so that building a tab's
// tool set does not read and parse every definition again. The queued
// events are read at each lookup: a change made before a build (the write
// queues its event) is always seen. A folder that cannot be watched (missing,
// no inotify or no watch left, a file system that does not report changes,
// a listed file with other hard links) is read afresh each time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/unique_fd.hpp"
#include "workflows/model.hpp"

namespace trelvin::app::workflows {

inline constexpr std::size_t kListedFolders = 64;
// A folder whose list takes more is not kept.
inline constexpr std::size_t kListedFolderBytes = 128 * 1024;

// What a folder's records give the list: each record's id (a repository's
// id hides the personal one) and, for those with steps, the sort key and the
// entry shown.
struct ListedRecord {
    std::string id;
    std::string key;
    std::string entry;
    bool shown = false;
};
using FolderList = std::vector<ListedRecord>;

class WorkflowListCache {
public:
    // `render` makes the text kept from the list ("none" when empty).
    WorkflowListCache(std::size_t max_folders, std::function<std::string(std::string_view)> render);
    ~WorkflowListCache();
    WorkflowListCache(const WorkflowListCache&) = delete;
    WorkflowListCache& operator=(const WorkflowListCache&) = delete;

    // render(available_workflows(list_workflows(repo))), byte for byte.
    std::shared_ptr<const std::string> text(const std::optional<std::filesystem::path>& repo);

    std::size_t cached_folders() const;
    bool holds(const std::filesystem::path& folder) const;

private:
    struct Watch {
        int wd = -1;
        // The name whose change matters; empty for the listed folder itself.
        std::string child;
    };
    struct Memo {
        std::string personal;
        std::uint64_t personal_version = 0;
        std::shared_ptr<const std::string> text;
    };
    struct Folder {
        std::string key;
        std::uint64_t version = 0;
        std::shared_ptr<const FolderList> list;
        std::vector<Watch> watches;
        // The text with this folder as the repository's, and as the only one.
        std::optional<Memo> with_personal;
        std::shared_ptr<const std::string> alone;
    };
    // A folder as this build sees it: version 0 when it lists nothing,
    // none when its list is not kept.
    struct Side {
        std::shared_ptr<const FolderList> list;
        std::optional<std::uint64_t> version;
        bool known = false;
    };
    // The folders from the anchor's parent down to the listed one, each
    // watched before the next is opened.
    struct Chain {
        std::vector<Watch> watches;
        std::vector<util::UniqueFd> fds;
        bool ok = false;
    };

    Side fill(const std::filesystem::path& folder, WorkflowScope scope);
    Chain watch_chain(const std::filesystem::path& folder) const;
    bool watch(Chain& chain, int fd, std::string child) const;
    std::string render_list(const Side& repo, const Side& personal) const;

    // With listing_mutex_ held.
    const std::string& personal_key_for(const char* home);
    void drain();
    void handle(int wd, std::uint32_t mask, std::string_view name);
    Side find(const std::string& key);
    std::shared_ptr<const std::string> memo(const std::string& repo_key, const Side& repo,
                                            const std::string& personal_key, const Side& personal);
    void remember(const std::string& repo_key, const Side& repo, const std::string& personal_key,
                  const Side& personal, std::shared_ptr<const std::string> text);
    void drop(std::list<Folder>::iterator folder);
    void drop_all();
    void release(const std::vector<Watch>& watches);

    const std::size_t max_folders_;
    const std::function<std::string(std::string_view)> render_;
    const std::shared_ptr<const std::string> none_;
    int inotify_ = -1;

    mutable std::mutex listing_mutex_;
    std::list<Folder> folders_;  // most recently used first
    std::unordered_map<std::string, std::list<Folder>::iterator> by_key_;
    std::unordered_map<int, std::vector<Folder*>> by_watch_;
    // Every event read and every watch removed counts: a list read while it
    // moved is not kept.
    std::uint64_t changes_ = 0;
    std::uint64_t next_version_ = 1;
    bool home_known_ = false;
    std::optional<std::string> home_seen_;
    std::string personal_key_;
};

}  // namespace trelvin::app::workflows
