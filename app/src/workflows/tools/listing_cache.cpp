/*
 * Gives the start tool its description text from two folders, the repository's and the personal
 * one, and avoids parsing either again while nothing in it moved. `text` reads the queued inotify
 * events, looks both folders up and returns the text made for that pair of versions if one is
 * kept. Otherwise `fill` reads the unknown folders without the lock, `render_list` merges them,
 * and `remember` stores the result on a kept folder. Versions tie these steps together: a folder
 * read again gets a new number, so a text made from the older list no longer matches. Kept
 * folders, watches and the change count share `listing_mutex_`.
 */
#include "workflows/tools/listing_cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unordered_set>

#include "paths/paths.hpp"
#include "util/file_watch.hpp"
#include "util/text.hpp"
#include "workflows/listing.hpp"
#include "workflows/tools/start.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;

// For a folder on the way down, only names and attributes matter, so writes to the files in it are
// left out.
constexpr std::uint32_t kPathEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// In the listed folder the files' contents matter as well, since the records are parsed from them.
constexpr std::uint32_t kFolderEvents = kPathEvents | IN_MODIFY | IN_CLOSE_WRITE;
// Reads of the event queue at one lookup; past them everything is dropped.
constexpr int kDrainReads = 64;

// Overwrites `bytes` with the estimated size of the whole list, which `fill` compares with its
// limit. A record without steps still goes in, with its id alone, because that id must hide a
// personal one.
FolderList folder_list(const std::vector<Workflow>& records, std::size_t& bytes) {
    FolderList out;
    out.reserve(records.size());
    bytes = 0;
    for (const Workflow& w : records) {
        ListedRecord r;
        r.id = w.id;
        r.shown = !w.steps.empty();
        if (r.shown) {
            r.key = util::to_lower(w.name);
            r.entry = available_entry(w);
        }
        // Counted before the move below, which may leave the strings empty.
        bytes += sizeof(ListedRecord) + r.id.size() + r.key.size() + r.entry.size();
        out.push_back(std::move(r));
    }
    return out;
}

// `base / rest` as path's operator/ writes it, for a relative `rest`.
std::string joined(const std::string& base, std::string_view rest) {
    std::string out;
    out.reserve(base.size() + 1 + rest.size());
    out += base;
    if (!out.empty() && out.back() != '/') out += '/';
    out += rest;
    return out;
}

// A shared list for folders with nothing to show, so that `render_list` can dereference either
// side without a null check.
const std::shared_ptr<const FolderList>& empty_list() {
    static const auto empty = std::make_shared<const FolderList>();
    return empty;
}

}  // namespace

// `none_` is made by calling `render_`, so `render_` must stay declared before it. If inotify
// cannot be had, `inotify_` is negative, `watch_chain` never succeeds and no folder is kept. The
// descriptor is non-blocking because the queue is read with the lock held.
WorkflowListCache::WorkflowListCache(std::size_t max_folders,
                                     std::function<std::string(std::string_view)> render)
    : max_folders_(max_folders),
      render_(std::move(render)),
      none_(std::make_shared<const std::string>(render_("none"))),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

// Closing the descriptor also removes its watches, so the kept folders need no separate drop.
WorkflowListCache::~WorkflowListCache() {
    if (inotify_ >= 0) ::close(inotify_);
}

std::size_t WorkflowListCache::cached_folders() const {
    std::lock_guard lock(listing_mutex_);
    return folders_.size();
}

bool WorkflowListCache::holds(const fs::path& folder) const {
    std::lock_guard lock(listing_mutex_);
    return by_key_.contains(folder.native());
}

std::shared_ptr<const std::string> WorkflowListCache::text(const std::optional<fs::path>& repo) {
    // Keys are joined as text: path's operator/ costs more than the rest of
    // a lookup. They are the folders' paths as list_workflows joins them.
    const std::string repo_key = repo ? joined(repo->native(), ".trelvin/workflows") : std::string();
    const char* home = std::getenv("HOME");
    std::string personal_key;

    // A tab without a repository counts as one whose folder lists nothing: known, at version 0.
    const Side nothing{empty_list(), 0, true};
    Side in_repo = nothing, personal;
    {
        std::lock_guard lock(listing_mutex_);
        // Copied, because the reference returned is to a member that another thread may rewrite
        // once the lock is released.
        personal_key = personal_key_for(home);
        // Must come before both lookups, or `find` could return a list whose change is still
        // waiting in the queue.
        drain();
        if (repo) in_repo = find(repo_key);
        personal = find(personal_key);
        if (in_repo.known && personal.known)
            if (auto kept = memo(repo_key, in_repo, personal_key, personal)) return kept;
    }
    // Done without the lock, so reading files does not hold up other lookups. Two threads may fill
    // the same folder; the first to finish has its list kept.
    if (!in_repo.known) in_repo = fill(fs::path(repo_key), WorkflowScope::Repo);
    if (!personal.known) personal = fill(fs::path(personal_key), WorkflowScope::Personal);
    {
        std::lock_guard lock(listing_mutex_);
        // The versions are set now, so a text may already exist: two missing folders are both at
        // version 0 and give `none_` without rendering.
        if (auto kept = memo(repo_key, in_repo, personal_key, personal)) return kept;
    }
    auto made = std::make_shared<const std::string>(render_(render_list(in_repo, personal)));
    std::lock_guard lock(listing_mutex_);
    // Stores nothing if the folder was dropped or replaced meanwhile; the caller still gets its
    // text.
    remember(repo_key, in_repo, personal_key, personal, made);
    return made;
}

// The configuration folder follows HOME alone: its path is made again only
// when HOME changes.
const std::string& WorkflowListCache::personal_key_for(const char* home) {
    // `home_known_` tells the first call from a HOME seen as unset. An unset HOME and an empty one
    // count as different.
    const bool same = home_known_ && (home ? home_seen_ && *home_seen_ == home : !home_seen_);
    if (!same) {
        home_known_ = true;
        home_seen_ = home ? std::optional<std::string>(home) : std::nullopt;
        personal_key_ = (paths::config_dir() / "workflows").native();
    }
    return personal_key_;
}

// As list_workflows orders them: the repository's records, then the
// personal ones whose id is not listed yet, stably by lower-cased name.
std::string WorkflowListCache::render_list(const Side& repo, const Side& personal) const {
    // The pointers, and the views in `ids`, point into the two lists, which the sides keep alive
    // during the call.
    std::vector<const ListedRecord*> listed;
    std::unordered_set<std::string_view> ids;
    for (const ListedRecord& r : *repo.list) {
        ids.insert(r.id);
        listed.push_back(&r);
    }
    for (const ListedRecord& r : *personal.list)
        if (ids.insert(r.id).second) listed.push_back(&r);
    // Only after the ids are compared: if the repository has `a` without steps and the personal
    // folder has `a` with three, neither is shown.
    std::erase_if(listed, [](const ListedRecord* r) { return !r->shown; });
    std::stable_sort(listed.begin(), listed.end(),
                     [](const ListedRecord* a, const ListedRecord* b) { return a->key < b->key; });
    std::string out;
    for (const ListedRecord* r : listed) {
        if (!out.empty()) out += "; ";
        out += r->entry;
    }
    return out.empty() ? std::string("none") : out;
}

// Reads one folder and keeps it if nothing moved meanwhile. The order is what makes this hold:
// note the change count, place the watches, read, then drain and compare the count. The side
// returned has a usable list either way, but a version only if the list is kept or empty.
WorkflowListCache::Side WorkflowListCache::fill(const fs::path& folder, WorkflowScope scope) {
    Side side;
    side.known = true;
    // A missing folder costs one failed stat each build: no listing opens
    // what a path that follows links does not reach.
    struct stat st {};
    // When stat fails, only a missing path counts as an empty folder; another error, such as a
    // refused permission, goes on to the open below.
    if (::stat(folder.c_str(), &st) != 0 ? errno == ENOENT || errno == ENOTDIR : !S_ISDIR(st.st_mode)) {
        side.list = empty_list();
        side.version = 0;
        return side;
    }
    const workspace::UniqueFd probe = open_listed_folder(folder);
    if (probe.get() < 0) {
        side.list = empty_list();
        side.version = 0;
        return side;
    }
    std::uint64_t seen = 0;
    {
        std::lock_guard lock(listing_mutex_);
        drain();
        seen = changes_;
    }
    Chain chain = watch_chain(folder);
    bool linked = false;
    // Reads through the descriptor that was watched, so the list and the events concern the same
    // folder even if the path is renamed. The probe serves when the chain is incomplete.
    const auto records =
        read_listed_entries(chain.ok ? chain.fds.back().get() : probe.get(), folder, scope, &linked);
    std::size_t bytes = 0;
    auto list = std::make_shared<const FolderList>(folder_list(records, bytes));
    side.list = list;

    std::lock_guard lock(listing_mutex_);
    drain();
    // An event for another folder also changes the count; the list is then merely read again next
    // time. If another thread has kept this folder already, its entry stays.
    if (max_folders_ > 0 && chain.ok && !linked && bytes <= kListedFolderBytes && changes_ == seen &&
        !by_key_.contains(folder.native())) {
        // A list node does not move, so the pointers in `by_watch_` and the iterators in `by_key_`
        // stay valid as folders come and go.
        Folder& kept = folders_.emplace_front();
        kept.key = folder.native();
        // Numbers start at 1, which leaves 0 free for a folder that lists nothing.
        kept.version = next_version_++;
        kept.list = std::move(list);
        kept.watches = std::move(chain.watches);
        by_key_.emplace(kept.key, folders_.begin());
        // inotify gives one descriptor per folder however often it is added, so several kept
        // folders can share a `wd`.
        for (const Watch& w : kept.watches) by_watch_[w.wd].push_back(&kept);
        side.version = kept.version;
        // Dropped after the new folder holds its watches: one it shares
        // with the dropped folder stays, rather than going and taking the
        // new folder with it at the next lookup.
        while (folders_.size() > max_folders_) drop(std::prev(folders_.end()));
        return side;
    }
    release(chain.watches);
    // An empty result needs no watch to be matched for this build, so it may still use a kept
    // text.
    if (records.empty()) side.version = 0;
    return side;
}

// With anchor `/a/b` and `x`, `y` beneath it, this watches `/a` for `b`, `b` for `x`, `x` for `y`,
// and `y` for its files. On failure `ok` stays false but the watches placed so far are in the
// chain, and the caller must release them.
WorkflowListCache::Chain WorkflowListCache::watch_chain(const fs::path& folder) const {
    Chain chain;
    if (inotify_ < 0) return chain;
    const auto where = listing_anchor(folder);
    if (!where || where->beneath.empty()) return chain;
    // Only a path that means the same from any working folder.
    const fs::path& anchor = where->anchor;
    if (!anchor.is_absolute()) return chain;
    for (const fs::path& part : anchor.relative_path())
        if (part.empty() || part == "." || part == "..") return chain;
    const fs::path top = anchor.parent_path();
    const std::string name = anchor.filename().string();
    // The root has no parent in which its name could be watched.
    if (name.empty() || top == anchor) return chain;

    auto top_fd = workspace::open_folder(top);
    if (!top_fd) return chain;
    chain.fds.push_back(std::move(*top_fd));
    if (!watch(chain, chain.fds.back().get(), name)) return chain;
    // Followed like the listing's own open of the anchor.
    const int anchor_fd = ::openat(chain.fds.back().get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (anchor_fd < 0) return chain;
    chain.fds.emplace_back(anchor_fd);
    for (std::size_t i = 0; i < where->beneath.size(); ++i) {
        // Watch first, then open: a child swapped before the watch is the one opened, and one
        // swapped after it queues an event.
        if (!watch(chain, chain.fds.back().get(), where->beneath[i])) return chain;
        const bool last = i + 1 == where->beneath.size();
        // The last folder's entries are read, so it needs a readable descriptor; the others only
        // serve as a base for the next open.
        auto next = workspace::open_beneath(chain.fds.back().get(), where->beneath[i],
                                            last ? O_RDONLY | O_DIRECTORY : O_PATH | O_DIRECTORY, 0,
                                            workspace::Links::None);
        if (!next) return chain;
        chain.fds.push_back(std::move(*next));
    }
    if (!watch(chain, chain.fds.back().get(), std::string())) return chain;
    chain.ok = true;
    return chain;
}

// The watch goes on the folder the descriptor holds, whatever its path
// names by now.
bool WorkflowListCache::watch(Chain& chain, int fd, std::string child) const {
    if (!util::file_system_reports_changes(fd)) return false;
    const std::uint32_t events = child.empty() ? kFolderEvents : kPathEvents;
    // IN_MASK_ADD matters when folders share a watch: without it, adding the path events would
    // replace the wider set a listed folder relies on.
    const int wd = ::inotify_add_watch(inotify_, fmt::format("/proc/self/fd/{}", fd).c_str(),
                                       events | IN_MASK_ADD | IN_ONLYDIR);
    if (wd < 0) return false;
    chain.watches.push_back(Watch{wd, std::move(child)});
    return true;
}

void WorkflowListCache::drain() {
    if (inotify_ < 0) return;
    const util::QueueRead read =
        util::read_inotify_queue(inotify_, kDrainReads, [this](int wd, std::uint32_t mask, std::string_view name) {
            // Counted even when no kept folder uses the watch, since a `fill` in another thread
            // registers its watches only at the end.
            ++changes_;
            handle(wd, mask, name);
            return true;
        });
    if (read == util::QueueRead::Drained) return;
    // Too many events, or a queue that cannot be read: nothing kept is known.
    ++changes_;
    drop_all();
}

void WorkflowListCache::handle(int wd, std::uint32_t mask, std::string_view name) {
    // Events were lost, and nothing tells which folders they concerned.
    if (mask & IN_Q_OVERFLOW) {
        drop_all();
        return;
    }
    auto users = by_watch_.find(wd);
    if (users == by_watch_.end()) return;
    // Collected first, because `drop` edits the very vectors being walked here.
    std::vector<Folder*> hit;
    if (mask & IN_IGNORED) {
        // The kernel removed the watch itself.
        hit = std::move(users->second);
        // With the entry gone, `drop` will not try to remove a watch that no longer exists.
        by_watch_.erase(users);
    } else {
        // An event without a name concerns the watched folder itself and hits its users. Otherwise
        // a folder on the way down reacts to its one child, and the listed folder to names that a
        // listing would read.
        for (Folder* folder : users->second)
            for (const Watch& w : folder->watches)
                if (w.wd == wd &&
                    (name.empty() || (w.child.empty() ? is_listed_name(name) : name == w.child))) {
                    hit.push_back(folder);
                    break;
                }
    }
    for (Folder* folder : hit) {
        auto it = by_key_.find(folder->key);
        if (it != by_key_.end() && &*it->second == folder) drop(it->second);
    }
}

WorkflowListCache::Side WorkflowListCache::find(const std::string& key) {
    auto it = by_key_.find(key);
    if (it == by_key_.end()) return {};
    // Moves the folder to the front, as the back is dropped first; splicing leaves iterators
    // valid.
    folders_.splice(folders_.begin(), folders_, it->second);
    return Side{it->second->list, it->second->version, true};
}

// Returns null when a text must be made. If the personal folder was at version 3 when the text was
// kept and is now at 6, the versions differ and the old text is not used.
std::shared_ptr<const std::string> WorkflowListCache::memo(const std::string& repo_key, const Side& repo,
                                                           const std::string& personal_key,
                                                           const Side& personal) {
    if (!repo.version || !personal.version) return nullptr;
    if (*repo.version == 0 && *personal.version == 0) return none_;
    if (*repo.version == 0) {
        auto it = by_key_.find(personal_key);
        if (it == by_key_.end() || it->second->version != *personal.version) return nullptr;
        // Null until `remember` has stored a text here.
        return it->second->alone;
    }
    auto it = by_key_.find(repo_key);
    if (it == by_key_.end() || it->second->version != *repo.version) return nullptr;
    const auto& kept = it->second->with_personal;
    if (!kept || kept->personal != personal_key || kept->personal_version != *personal.version)
        return nullptr;
    return kept->text;
}

void WorkflowListCache::remember(const std::string& repo_key, const Side& repo,
                                 const std::string& personal_key, const Side& personal,
                                 std::shared_ptr<const std::string> text) {
    if (!repo.version || !personal.version) return;
    if (*repo.version == 0) {
        auto it = by_key_.find(personal_key);
        if (it != by_key_.end() && it->second->version == *personal.version)
            it->second->alone = std::move(text);
        return;
    }
    auto it = by_key_.find(repo_key);
    if (it == by_key_.end() || it->second->version != *repo.version) return;
    // One text per repository folder: another personal folder or version replaces it.
    it->second->with_personal = Memo{personal_key, *personal.version, std::move(text)};
}

void WorkflowListCache::drop(std::list<Folder>::iterator folder) {
    for (const Watch& w : folder->watches) {
        auto users = by_watch_.find(w.wd);
        if (users == by_watch_.end()) continue;
        std::erase(users->second, &*folder);
        if (users->second.empty()) {
            ::inotify_rm_watch(inotify_, w.wd);
            by_watch_.erase(users);
            // A `fill` under way may have been given this same watch; the count stops it from
            // keeping a folder that is no longer watched.
            ++changes_;
        }
    }
    // The key lives in the folder, so the map entry goes before the folder does.
    by_key_.erase(folder->key);
    folders_.erase(folder);
}

void WorkflowListCache::drop_all() {
    while (!folders_.empty()) drop(folders_.begin());
}

// Gives back the watches of a chain that was not kept, except those a kept folder still uses.
void WorkflowListCache::release(const std::vector<Watch>& watches) {
    for (const Watch& w : watches) {
        if (by_watch_.contains(w.wd)) continue;
        ::inotify_rm_watch(inotify_, w.wd);
        ++changes_;
    }
}

}  // namespace trelvin::app::workflows
