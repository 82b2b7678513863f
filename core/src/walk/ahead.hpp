#pragma once
// What a walk's helpers and its caller share: tasks (whole sub-folders a
// helper walks ahead), the chunks they fill with entries for the caller to
// visit, and the bounds that keep a helper from running too far ahead.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/unique_fd.hpp"
#include "walk/levels.hpp"
#include "walk/walker.hpp"

namespace trelvin::walk {

// A helper's output is handed over in chunks of this many entries or path
// bytes, whichever comes first.
constexpr std::size_t kChunkRecords = 512;
constexpr std::size_t kChunkBytes = 32 << 10;
// Chunks one task may fill ahead of the visitor, and bytes per helper held
// in chunks across all tasks: a helper that runs too far ahead waits.
constexpr std::size_t kTaskChunks = 4;
constexpr std::size_t kHeldBytesPerHelper = 256 << 10;
// Emptied chunks kept for reuse per helper.
constexpr std::size_t kSpareChunksPerHelper = 2;
// Tasks not yet taken, at most; past this many, sub-folders are walked by
// the task that finds them.
constexpr std::size_t kMaxPending = 4096;
// Helpers work on an offered folder's files at most this many files ahead of
// its walker, which bounds what waits there for it.
constexpr std::size_t kOfferAhead = 64;

struct Task;

// One entry walked ahead, or (`child`) the place of a sub-folder's task.
struct Record {
    std::uint32_t path_at;
    std::uint32_t path_len;
    std::uint32_t name_len;
    std::uint16_t depth;
    Kind kind;
    bool is_link;
    Task* child;
    const Prepared* prepared;
};

struct Chunk {
    Chunk() = default;
    ~Chunk();
    std::vector<Record> records;
    std::string paths;
    std::vector<std::unique_ptr<Prepared>> prepared;
    // The tasks of its `child` records.
    std::vector<std::unique_ptr<Task>> tasks;
    std::size_t bytes = 0;
    // What it counts against the bound while handed over.
    std::size_t charged = 0;

    std::size_t cost() const { return records.size() * sizeof(Record) + bytes; }
    bool full() const { return records.size() >= kChunkRecords || bytes >= kChunkBytes; }
    void clear() {
        records.clear();
        paths.clear();
        prepared.clear();
        bytes = 0;
    }
};

// A folder and everything below it, walked by one thread.
struct Task {
    util::UniqueFd fd;
    // Until `fd` is opened: the folder holding it (one descriptor shared by
    // its sibling tasks, so tasks waiting hold none of their own).
    std::shared_ptr<const util::UniqueFd> beside;
    // Relative to the root; entries of the folder are at `depth`.
    std::string path;
    std::size_t depth = 1;
    // Tasks this one lies in.
    std::uint16_t nesting = 0;
    LevelPtr parent;
    bool via_link = false;
    // Folders on the way down, for links followed in a loop.
    std::vector<std::pair<dev_t, ino_t>> chain;
    // The indices of the folders on the way from the root: tasks waiting for
    // a helper are taken in the walk's order.
    std::vector<std::uint32_t> key;

    // Guarded by Shared::mutex.
    enum class State : std::uint8_t { Pending, Running, Done } state = State::Pending;
    // The visitor will not see it (a folder skipped, the walk stopped).
    std::atomic<bool> dropped{false};
    std::deque<std::unique_ptr<Chunk>> sealed;
};

// The files of a folder being walked, offered to idle helpers while there are
// some: each file's FileWork is done by whoever claims it first, its walker
// taking the rest in order. One folder of large files (a driver's register
// headers) is then not read by one thread alone.
struct Offer {
    struct File {
        // NUL-terminated, in the walker's names of the folder.
        const char* name;
        std::uint32_t name_len;
        bool is_link;
    };
    // The folder, open until the offer is withdrawn.
    int fd = -1;
    // Its path relative to the root; its entries are at `depth`.
    std::string base;
    std::size_t depth = 0;
    std::vector<File> files;
    // The first file not claimed.
    std::atomic<std::size_t> next{0};
    // The walker has come to this file: helpers keep within kOfferAhead of it.
    std::atomic<std::size_t> reached{0};
    // Helpers in the middle of a claim: the walker withdraws only once none is.
    std::atomic<int> working{0};
    // Per file, set once its work is done, and what it left.
    std::unique_ptr<std::atomic<int>[]> done;
    std::vector<std::unique_ptr<Prepared>> results;
};

struct ByKey {
    bool operator()(const Task* a, const Task* b) const { return a->key < b->key; }
};

// What the caller and its helpers share. Helpers own it with the caller, as
// one that starts only after the walk is over must still find it.
struct Shared {
    Shared(const std::filesystem::path& root, const WalkOptions& options,
           std::optional<std::filesystem::path> global_path)
        : root(root), options(options), globals(std::move(global_path)) {}

    const std::filesystem::path root;
    // Not touched by a helper once the walk is over.
    const WalkOptions& options;
    LevelPtr above;
    GlobalRules globals;
    std::atomic<bool> stopped{false};
    std::size_t budget = 0;

    std::mutex mutex;                // guards what follows and Task's state
    std::condition_variable work;    // idle helpers wait for tasks
    std::condition_variable room;    // helpers wait for room to fill chunks
    std::condition_variable filled;  // the caller waits for its task's chunks
    std::set<Task*, ByKey> pending;
    // pending.size(), for a look without the lock.
    std::atomic<std::size_t> pending_count{0};
    std::size_t running = 0;
    // Helpers waiting on `work` and on `room`: a wake-up goes only to a
    // thread that waits, never to every helper at each change.
    std::atomic<std::size_t> idle{0};
    std::size_t waiting_room = 0;
    // Folders whose files helpers may work on.
    std::vector<std::shared_ptr<Offer>> offers;
    bool closed = false;
    // The task whose entries the caller visits now: its helper may always
    // fill chunks, so the caller never waits on a helper that waits on it.
    const Task* current = nullptr;
    bool caller_waits = false;
    std::size_t held = 0;
    // Tasks dropped while a helper walks them; it lets them go.
    std::vector<std::unique_ptr<Task>> orphans;
    std::vector<std::unique_ptr<Chunk>> spare;
    std::size_t max_spare = 0;

    // Under the lock: a chunk visited or dropped goes back, and the tasks of
    // its records retire.
    void recycle(std::unique_ptr<Chunk> chunk);
    // The task has been visited, or never will be: it goes now, or when its
    // helper is done with it.
    void retire(std::unique_ptr<Task> task);
    // The task and every task split off it will not be visited.
    void drop(Task& task);
    // Under the lock: a chunk's bound or a task's state changed.
    void wake_room() {
        if (waiting_room) room.notify_all();
    }
    // Under the lock: `made` tasks were added.
    void wake_helpers(std::size_t made) {
        if (made >= idle) {
            if (idle) work.notify_all();
            return;
        }
        for (std::size_t i = 0; i < made; ++i) work.notify_one();
    }
};

}  // namespace trelvin::walk
