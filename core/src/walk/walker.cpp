#include "walk/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "async/runtime.hpp"
#include "util/unique_fd.hpp"
#include "walk/ahead.hpp"
#include "walk/ignore.hpp"
#include "walk/levels.hpp"

namespace trelvin::walk {
namespace {

namespace fs = std::filesystem;
using util::UniqueFd;

bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

struct linux_dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Set in Item::name_len while sorting: the entry is a folder.
constexpr std::uint32_t kDirBit = 1u << 31;

struct Item {
    std::uint32_t name_at;
    std::uint32_t name_len;
    unsigned char type;
};

// What an item of a folder turned out to be; `keep` false: not listed.
struct Resolved {
    Kind kind = Kind::Other;
    bool is_link = false;
    bool keep = false;
};

// Tasks split off a folder and not yet handed over: those left when the
// folder is done (skipped, the walk stopped, something thrown) retire.
struct Owned {
    Shared& shared;
    std::vector<std::unique_ptr<Task>> list;
    ~Owned() {
        if (std::none_of(list.begin(), list.end(), [](const auto& task) { return task != nullptr; })) return;
        std::lock_guard lock(shared.mutex);
        for (auto& task : list)
            if (task) shared.retire(std::move(task));
    }
};

// Ends the offer of a folder's files: nothing more is claimed, and once no
// helper is in the middle of one, the folder may close.
void withdraw(Shared& shared, const std::shared_ptr<Offer>& offer) {
    offer->next.store(offer->files.size());
    offer->reached.store(offer->files.size());
    offer->reached.notify_all();
    for (int w = offer->working.load(); w != 0; w = offer->working.load()) offer->working.wait(w);
    std::lock_guard lock(shared.mutex);
    auto at = std::find(shared.offers.begin(), shared.offers.end(), offer);
    if (at != shared.offers.end()) shared.offers.erase(at);
}

// A folder's offer of its files; withdrawn however the folder ends.
struct Offered {
    Shared& shared;
    std::shared_ptr<Offer> offer;
    // The next of its files the walker takes.
    std::size_t at = 0;
    ~Offered() {
        if (offer) withdraw(shared, offer);
    }
};

// One open folder on the way down the walk.
struct Frame {
    explicit Frame(Shared& shared) : tasks{shared, {}}, offered{shared, {}} {}

    // None for the folder the walk of a task starts in: the task holds it.
    UniqueFd owned;
    int fd = -1;
    std::vector<Item> items;
    std::string names;
    LevelPtr level;
    // The size of the folder's own path.
    std::size_t base = 0;
    // Of its entries.
    std::size_t depth = 0;
    // Its sub-folders are entered.
    bool deeper = false;
    // Every item judged ahead, near the top.
    std::vector<Resolved> resolved;
    Owned tasks;
    // The item to go on with.
    std::size_t next = 0;
    // Below the folder the walk started in: its index is on the walker's key.
    bool entered = false;
    // Following links: it is on the walker's chain.
    bool on_chain = false;
    // Last: withdrawn while the folder and its names are still there.
    Offered offered;

    std::string_view name_of(const Item& item) const {
        return std::string_view(names.data() + item.name_at, item.name_len);
    }
    // `path`, the folder's own path, then names the item.
    void append(std::string& path, const Item& item) const {
        if (!path.empty()) path += '/';
        path.append(name_of(item));
    }
};

// The open folders of a walk, the deepest last. Whatever ends the walk, they
// close deepest first: each level of rules goes with its own folder, never a
// whole chain of them in one nested release.
struct Descent {
    std::deque<Frame> frames;
    ~Descent() {
        while (!frames.empty()) frames.pop_back();
    }
};

// A sub-folder to walk: the index of its item.
struct Sub {
    std::size_t index;
    bool via_link;
};

// With helpers, every folder's sub-folders are walked as tasks that helpers
// may take, so one deep folder (a driver tree) is shared out as well as the
// top ones. The caller visits a task inside the task holding it, so tasks
// nest only this deep; below, a task walks on alone, without recursion.
constexpr std::uint16_t kMaxNesting = 32;

class Walker {
public:
    // `visit` none: a helper, recording into the task it walks.
    Walker(Shared& shared, const Visitor* visit)
        : shared_(shared),
          options_(shared.options),
          visit_(visit),
          buffer_(std::make_unique<char[]>(kBufferSize)) {
        if (options_.file_work) work_ = options_.file_work();
        parallel_ = shared.budget > 0;
    }

    // Walks `task` here; a helper records what it finds into the task's chunks.
    void run(Task& task) {
        task_ = &task;
        chain_ = std::move(task.chain);
        if (!task.fd) {
            const std::string_view name = std::string_view(task.path).substr(task.path.rfind('/') + 1);
            task.fd = UniqueFd(::openat(task.beside->get(), std::string(name).c_str(), open_flags()));
            task.beside.reset();
            if (!task.fd) return;
        }
        if (options_.follow_links && !onto_chain(task.fd.get(), task.via_link)) return;
        key_ = task.key;
        std::string path = task.path;
        folder(task.fd.get(), task.parent, path, task.depth);
        task.fd.reset();
        if (!visit_) seal(true);
    }

    // After a throw in a task: the chunk it was filling goes. Under the lock.
    void abandon() {
        if (fill_) shared_.recycle(std::move(fill_));
    }

    // The caller's part: visits `task`'s entries, walking it here unless a
    // helper has taken it.
    void visit_task(Task& task) {
        std::unique_lock lock(shared_.mutex);
        const Task* outer = shared_.current;
        shared_.current = &task;
        shared_.wake_room();
        if (task.state == Task::State::Pending) {
            shared_.pending.erase(&task);
            shared_.pending_count = shared_.pending.size();
            task.state = Task::State::Running;
            lock.unlock();
            Task* outer_task = task_;
            auto outer_chain = std::move(chain_);
            auto outer_key = std::move(key_);
            run(task);
            task_ = outer_task;
            chain_ = std::move(outer_chain);
            key_ = std::move(outer_key);
            lock.lock();
            task.state = Task::State::Done;
        } else {
            replay(task, lock);
        }
        shared_.current = outer;
        shared_.wake_room();
    }

private:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    bool stopped() const { return shared_.stopped.load(std::memory_order_relaxed); }

    // Visits the chunks a helper filled, waiting for more until it is done.
    void replay(Task& task, std::unique_lock<std::mutex>& lock) {
        // Entries deeper than this belong to a folder the visitor skipped.
        std::size_t skip_below = SIZE_MAX;
        for (;;) {
            while (task.sealed.empty() && task.state != Task::State::Done) {
                shared_.caller_waits = true;
                shared_.filled.wait(lock);
                shared_.caller_waits = false;
            }
            if (task.sealed.empty()) return;
            std::unique_ptr<Chunk> chunk = std::move(task.sealed.front());
            task.sealed.pop_front();
            shared_.wake_room();
            lock.unlock();
            bool stop = false;
            try {
                stop = visit_chunk(*chunk, skip_below);
            } catch (...) {
                // The tasks of its records may still wait or be walked.
                lock.lock();
                shared_.recycle(std::move(chunk));
                throw;
            }
            lock.lock();
            shared_.recycle(std::move(chunk));
            if (stop) return;
        }
    }

    // Visits one chunk's records; true when the walk stopped.
    bool visit_chunk(const Chunk& chunk, std::size_t& skip_below) {
        for (const Record& r : chunk.records) {
            if (r.depth > skip_below) {
                if (r.child) {
                    std::lock_guard lock(shared_.mutex);
                    shared_.drop(*r.child);
                }
                continue;
            }
            skip_below = SIZE_MAX;
            if (r.child) {
                visit_task(*r.child);
                if (stopped()) return true;
                continue;
            }
            std::string_view path(chunk.paths.data() + r.path_at, r.path_len);
            Visit next = (*visit_)(Entry{path, path.substr(path.size() - r.name_len), r.kind, r.is_link,
                                         r.depth, -1, r.prepared});
            if (next == Visit::Stop) {
                shared_.stopped = true;
                return true;
            }
            if (next == Visit::Skip && r.kind == Kind::Dir) skip_below = r.depth;
        }
        return false;
    }

    // A helper's chunk being filled; seals a full one, waiting for room for
    // the next. None when the task is dropped or the walk stopped meanwhile.
    Chunk* filling() {
        if (fill_ && !fill_->full()) return fill_.get();
        return seal(false) ? fill_.get() : nullptr;
    }

    bool seal(bool last) {
        Task& task = *task_;
        std::unique_lock lock(shared_.mutex);
        if (fill_) {
            if (fill_->records.empty() || task.dropped) {
                shared_.recycle(std::move(fill_));
            } else {
                fill_->charged = fill_->cost();
                shared_.held += fill_->charged;
                task.sealed.push_back(std::move(fill_));
                if (shared_.caller_waits && shared_.current == &task) shared_.filled.notify_one();
            }
        }
        if (last) return false;
        ++shared_.waiting_room;
        shared_.room.wait(lock, [&] {
            return stopped() || task.dropped ||
                   (task.sealed.size() < kTaskChunks &&
                    (shared_.held < shared_.budget || shared_.current == &task));
        });
        --shared_.waiting_room;
        if (stopped() || task.dropped) return false;
        if (!shared_.spare.empty()) {
            fill_ = std::move(shared_.spare.back());
            shared_.spare.pop_back();
            lock.unlock();
            fill_->clear();
        } else {
            lock.unlock();
            fill_ = std::make_unique<Chunk>();
        }
        return true;
    }

    bool read_items(int fd, std::vector<Item>& items, std::string& names) {
        for (;;) {
            long n = ::syscall(SYS_getdents64, fd, buffer_.get(), kBufferSize);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) return true;
            for (long off = 0; off < n;) {
                auto* d = reinterpret_cast<linux_dirent64*>(buffer_.get() + off);
                off += d->d_reclen;
                std::string_view name(d->d_name);
                if (name == "." || name == "..") continue;
                items.push_back({static_cast<std::uint32_t>(names.size()),
                                 static_cast<std::uint32_t>(name.size()), d->d_type});
                // Each name ends in a NUL, ready for the *at calls.
                names.append(name);
                names.push_back('\0');
            }
        }
    }

    // Byte order of "name" for files and "name/" for folders.
    void sort_items(int fd, std::vector<Item>& items, const std::string& names) const {
        for (Item& item : items) {
            unsigned char type = item.type;
            if (type == DT_UNKNOWN || (type == DT_LNK && options_.follow_links)) {
                struct stat st {};
                int flags = type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW;
                if (::fstatat(fd, names.data() + item.name_at, &st, flags) == 0 && S_ISDIR(st.st_mode))
                    type = DT_DIR;
            }
            if (type == DT_DIR) item.name_len |= kDirBit;
        }
        auto key = [&](const Item& item) {
            return std::string_view(names.data() + item.name_at, item.name_len & ~kDirBit);
        };
        std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
            std::string_view x = key(a), y = key(b);
            const std::size_t n = std::min(x.size(), y.size());
            if (int c = x.compare(0, n, y, 0, n); c != 0) return c < 0;
            // One name begins the other: the shorter one goes on with "/" or ends.
            auto after = [](std::string_view s, std::size_t n, bool is_dir) -> int {
                return s.size() > n ? static_cast<unsigned char>(s[n]) : is_dir ? '/' : -1;
            };
            return after(x, n, a.name_len & kDirBit) < after(y, n, b.name_len & kDirBit);
        });
        for (Item& item : items) item.name_len &= ~kDirBit;
    }

    // What the item named `name` at `path` is, and whether it is listed.
    Resolved resolve(int fd, const Level& level, unsigned char type, const char* name_z,
                     std::string_view name, std::string_view path) {
        Resolved r;
        if (std::find(options_.skip_names.begin(), options_.skip_names.end(), name) !=
            options_.skip_names.end())
            return r;
        r.is_link = type == DT_LNK;
        r.kind = type == DT_DIR   ? Kind::Dir
                 : type == DT_REG ? Kind::File
                 : r.is_link      ? Kind::Link
                                  : Kind::Other;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, name_z, &st, AT_SYMLINK_NOFOLLOW) != 0) return r;
            r.is_link = S_ISLNK(st.st_mode);
            r.kind = S_ISDIR(st.st_mode)   ? Kind::Dir
                     : S_ISREG(st.st_mode) ? Kind::File
                     : r.is_link           ? Kind::Link
                                           : Kind::Other;
        }
        if (r.is_link && options_.follow_links) {
            struct stat st {};
            if (::fstatat(fd, name_z, &st, 0) != 0) return r;  // broken link
            r.kind = S_ISDIR(st.st_mode) ? Kind::Dir : S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
        }
        const bool is_dir = r.kind == Kind::Dir;
        Verdict verdict =
            options_.ignore_files ? judge(&level, path, name, is_dir, shared_.globals) : Verdict::None;
        r.keep = verdict != Verdict::Ignore &&
                 (verdict == Verdict::Include || options_.hidden || !is_hidden(name));
        return r;
    }

    // Hands the entry to the visitor, or records it for the caller.
    Visit emit(Frame& f, std::size_t item, std::string_view path, std::string_view name, const Resolved& r) {
        const std::size_t depth = f.depth;
        Entry entry{path, name, r.kind, r.is_link, depth, f.fd};
        std::unique_ptr<Prepared> prepared;
        if (work_ && r.kind == Kind::File) {
            prepared = f.offered.offer ? take(f, item, entry) : work_->prepare(entry);
            entry.prepared = prepared.get();
        }
        if (visit_) return (*visit_)(entry);
        Chunk* chunk = filling();
        if (!chunk) return Visit::Stop;
        chunk->records.push_back({static_cast<std::uint32_t>(chunk->paths.size()),
                                  static_cast<std::uint32_t>(path.size()),
                                  static_cast<std::uint32_t>(name.size()), static_cast<std::uint16_t>(depth),
                                  r.kind, r.is_link, nullptr, entry.prepared});
        chunk->paths.append(path);
        chunk->bytes += path.size();
        if (prepared) {
            chunk->bytes += prepared->bytes;
            chunk->prepared.push_back(std::move(prepared));
        }
        return Visit::Continue;
    }

    // Sub-folders of a top folder become tasks that helpers may take, before
    // any entry is visited, so helpers start on them at once.
    std::vector<std::unique_ptr<Task>> split(int fd, const std::vector<Item>& items, const std::string& names,
                                             const std::vector<Resolved>& resolved, const LevelPtr& level,
                                             const std::string& path, std::size_t depth) {
        std::vector<std::unique_ptr<Task>> tasks(items.size());
        const std::size_t room = kMaxPending - std::min(kMaxPending, shared_.pending_count.load());
        std::size_t made = 0;
        std::shared_ptr<const UniqueFd> beside;
        for (std::size_t i = 0; i < items.size() && made < room; ++i) {
            if (!resolved[i].keep || resolved[i].kind != Kind::Dir) continue;
            if (!beside) {
                beside = std::make_shared<const UniqueFd>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
                if (!*beside) break;
            }
            auto task = std::make_unique<Task>();
            task->beside = beside;
            task->path = path;
            if (!task->path.empty()) task->path += '/';
            task->path.append(names.data() + items[i].name_at, items[i].name_len);
            task->depth = depth + 1;
            task->parent = level;
            task->via_link = resolved[i].is_link;
            task->chain = chain_;
            task->key = key_;
            task->key.push_back(static_cast<std::uint32_t>(i));
            task->nesting = task_->nesting + 1;
            tasks[i] = std::move(task);
            ++made;
        }
        if (made == 0) return tasks;
        std::lock_guard lock(shared_.mutex);
        for (auto& task : tasks)
            if (task) shared_.pending.insert(task.get());
        shared_.pending_count = shared_.pending.size();
        shared_.wake_helpers(made);
        return tasks;
    }

    // Reads the folder `f.fd`, whose path relative to the root is `path` (""
    // for the root) and whose entries are at `depth`, and judges it as a
    // level of ignore rules; false when it cannot be read.
    bool read_folder(Frame& f, const LevelPtr& parent, const std::string& path, std::size_t depth) {
        if (!read_items(f.fd, f.items, f.names)) return false;
        if (options_.sorted) sort_items(f.fd, f.items, f.names);

        auto made = std::make_shared<Level>();
        Level& level = *made;
        level.parent = parent;
        level.strip = path.empty() ? 0 : path.size() + 1;
        bool has_ignore = false, has_gitignore = false;
        for (const Item& item : f.items) {
            const std::string_view name = f.name_of(item);
            if (name == ".git" || name == ".jj") level.has_git = true;
            if (name == ".ignore") has_ignore = true;
            if (name == ".gitignore") has_gitignore = true;
        }
        level.any_git = level.has_git || (parent && parent->any_git);
        if (options_.ignore_files) {
            if (has_ignore) level.dot_ignore = read_rules_at(f.fd, ".ignore");
            if (has_gitignore && level.any_git) level.gitignore = read_rules_at(f.fd, ".gitignore");
            if (level.has_git) {
                fs::path here = path.empty() ? shared_.root : shared_.root / path;
                if (auto ex = exclude_file_of(here / ".git")) level.exclude = read_rules_path(*ex);
            }
        }
        f.level = std::move(made);
        f.base = path.size();
        f.depth = depth;
        f.deeper = depth < kMaxDepth && (!options_.max_depth || depth < *options_.max_depth);

        // Every item is judged first so that the sub-folders can go to
        // helpers before the first entry is visited.
        const bool split_here = parallel_ && f.deeper && task_->nesting < kMaxNesting;
        // Its files go to helpers that find no folder to walk.
        const bool offer_here = parallel_ && work_ && f.items.size() > 1;
        if (split_here || offer_here) {
            std::string item_path = path;
            f.resolved.reserve(f.items.size());
            for (const Item& item : f.items) {
                item_path.resize(f.base);
                f.append(item_path, item);
                f.resolved.push_back(resolve(f.fd, *f.level, item.type, f.names.data() + item.name_at,
                                             f.name_of(item), item_path));
            }
        }
        if (split_here) f.tasks.list = split(f.fd, f.items, f.names, f.resolved, f.level, path, depth);
        if (offer_here) offer_files(f, path);
        return true;
    }

    // Offers the folder's files to the helpers, when it has more than one.
    void offer_files(Frame& f, const std::string& path) {
        auto offer = std::make_shared<Offer>();
        for (std::size_t i = 0; i < f.items.size(); ++i)
            if (f.resolved[i].keep && f.resolved[i].kind == Kind::File)
                offer->files.push_back(
                    {f.names.data() + f.items[i].name_at, f.items[i].name_len, f.resolved[i].is_link});
        if (offer->files.size() < 2) return;
        offer->fd = f.fd;
        offer->base = path;
        offer->depth = f.depth;
        offer->done = std::make_unique<std::atomic<int>[]>(offer->files.size());
        offer->results.resize(offer->files.size());
        f.offered.offer = offer;
        std::lock_guard lock(shared_.mutex);
        shared_.offers.push_back(std::move(offer));
        shared_.wake_helpers(f.offered.offer->files.size() - 1);
    }

    // The work on the folder's file `item`, done here unless a helper has
    // claimed it.
    std::unique_ptr<Prepared> take(Frame& f, std::size_t item, const Entry& entry) {
        Offer& o = *f.offered.offer;
        const std::size_t j = f.offered.at;
        if (j >= o.files.size() || o.files[j].name != f.names.data() + f.items[item].name_at)
            return work_->prepare(entry);
        ++f.offered.at;
        o.reached.store(j);
        o.reached.notify_all();
        std::size_t expect = j;
        if (o.next.compare_exchange_strong(expect, j + 1)) return work_->prepare(entry);
        while (o.done[j].load(std::memory_order_acquire) == 0) o.done[j].wait(0, std::memory_order_acquire);
        return std::move(o.results[j]);
    }

public:
    // A helper's part of an offer: claims its files, within kOfferAhead of
    // its walker, until none is left.
    void help_offer(Offer& o) {
        o.working.fetch_add(1);
        std::string path;
        for (;;) {
            if (stopped()) break;
            std::size_t j = o.next.load();
            if (j >= o.files.size()) break;
            const std::size_t reached = o.reached.load();
            if (j >= reached + kOfferAhead) {
                o.reached.wait(reached);
                continue;
            }
            if (!o.next.compare_exchange_weak(j, j + 1)) continue;
            const Offer::File& file = o.files[j];
            try {
                path = o.base;
                if (!path.empty()) path += '/';
                path.append(file.name, file.name_len);
                const std::string_view name = std::string_view(path).substr(path.size() - file.name_len);
                const Entry entry{path, name, Kind::File, file.is_link, o.depth, o.fd};
                o.results[j] = work_->prepare(entry);
            } catch (...) {
                // The walker finds nothing prepared for it.
            }
            o.done[j].store(1, std::memory_order_release);
            o.done[j].notify_all();
        }
        if (o.working.fetch_sub(1) == 1) o.working.notify_all();
    }

private:
    // Goes on through the folder's entries, visiting them, up to the next
    // sub-folder to walk, with `path` then naming it; none at the folder's end.
    std::optional<Sub> next_sub_folder(Frame& f, std::string& path) {
        while (f.next < f.items.size()) {
            path.resize(f.base);
            if (stopped() || (task_ && task_->dropped.load(std::memory_order_relaxed))) break;
            const std::size_t i = f.next++;
            const Item& item = f.items[i];
            const std::string_view name = f.name_of(item);
            f.append(path, item);
            const Resolved r = f.resolved.empty() ? resolve(f.fd, *f.level, item.type,
                                                            f.names.data() + item.name_at, name, path)
                                                  : f.resolved[i];
            if (!r.keep) continue;
            Visit next = emit(f, i, path, name, r);
            if (next == Visit::Stop) {
                if (visit_) shared_.stopped = true;
                break;
            }
            if (r.kind != Kind::Dir || next != Visit::Continue || !f.deeper) continue;
            if (!f.tasks.list.empty() && f.tasks.list[i]) {
                hand_over(std::move(f.tasks.list[i]));
                continue;
            }
            return Sub{i, r.is_link};
        }
        path.resize(f.base);
        return std::nullopt;
    }

    // Walks the open folder `fd` whose path relative to the root is `path`
    // ("" for the root), its entries at `depth`, and the folders below it,
    // depth first. The folders on the way down are kept on a list of their
    // own, not on the call stack: a deep tree costs memory, not stack.
    void folder(int fd, const LevelPtr& parent, std::string& path, std::size_t depth) {
        Descent down;
        Frame& top = down.frames.emplace_back(shared_);
        top.fd = fd;
        if (!read_folder(top, parent, path, depth)) return;
        while (!down.frames.empty()) {
            Frame& f = down.frames.back();
            const std::optional<Sub> sub = next_sub_folder(f, path);
            if (!sub) {
                leave(down);
                continue;
            }
            key_.push_back(static_cast<std::uint32_t>(sub->index));
            Frame& child = down.frames.emplace_back(shared_);
            child.entered = true;
            if (!enter(f.fd, f.names.data() + f.items[sub->index].name_at, sub->via_link, child) ||
                !read_folder(child, f.level, path, f.depth + 1))
                leave(down);
        }
    }

    // The deepest open folder is done.
    void leave(Descent& down) {
        const Frame& f = down.frames.back();
        if (f.on_chain) chain_.pop_back();
        if (f.entered) key_.pop_back();
        down.frames.pop_back();
    }

    // A sub-folder's task, made by this walker, takes its place: the caller
    // visits it now, a helper records where it goes.
    void hand_over(std::unique_ptr<Task> child) {
        Task& task = *child;
        Chunk* chunk = nullptr;
        if (visit_) {
            try {
                visit_task(task);
            } catch (...) {
                // A helper may still walk it.
                std::lock_guard lock(shared_.mutex);
                shared_.retire(std::move(child));
                throw;
            }
        } else {
            chunk = filling();
        }
        if (!chunk) {
            std::lock_guard lock(shared_.mutex);
            shared_.retire(std::move(child));
            return;
        }
        chunk->records.push_back(
            {0, 0, 0, static_cast<std::uint16_t>(task.depth), Kind::Dir, false, &task, nullptr});
        chunk->tasks.push_back(std::move(child));
    }

    int open_flags() const {
        return O_RDONLY | O_DIRECTORY | O_CLOEXEC | (options_.follow_links ? 0 : O_NOFOLLOW);
    }

    // Opens the sub-folder `name` of `parent_fd` into `child`; false when it
    // cannot be opened or, following links, is already on the way down.
    bool enter(int parent_fd, const char* name, bool via_link, Frame& child) {
        child.owned = UniqueFd(::openat(parent_fd, name, open_flags()));
        if (!child.owned) return false;
        child.fd = child.owned.get();
        if (!options_.follow_links) return true;
        child.on_chain = onto_chain(child.fd, via_link);
        return child.on_chain;
    }

    // Following links: the folder `fd` joins the folders on the way down;
    // false when it cannot, or (reached through a link) is already among
    // them, a link loop.
    bool onto_chain(int fd, bool via_link) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return false;
        std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        if (via_link && std::find(chain_.begin(), chain_.end(), id) != chain_.end()) return false;
        chain_.push_back(id);
        return true;
    }

    Shared& shared_;
    const WalkOptions& options_;
    const Visitor* visit_;
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<FileWork> work_;
    bool parallel_ = false;
    Task* task_ = nullptr;
    std::unique_ptr<Chunk> fill_;
    std::vector<std::pair<dev_t, ino_t>> chain_;
    std::vector<std::uint32_t> key_;
};

// Under the lock: the first offer with files to claim now, else the first
// with any left; offers with none left go.
std::shared_ptr<Offer> pick_offer(Shared& shared) {
    std::shared_ptr<Offer> later;
    for (auto it = shared.offers.begin(); it != shared.offers.end();) {
        const Offer& o = **it;
        const std::size_t next = o.next.load();
        if (next >= o.files.size()) {
            it = shared.offers.erase(it);
            continue;
        }
        if (next < o.reached.load() + kOfferAhead) return *it;
        if (!later) later = *it;
        ++it;
    }
    return later;
}

// A helper on the walk pool: walks tasks in the walk's order until the
// walk is over. It counts as running from before it first touches the
// caller's options until it no longer does. Nothing thrown gets out (a task
// left half done is dropped).
void help(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    if (shared->closed) return;
    ++shared->running;
    lock.unlock();
    try {
        Walker walker(*shared, nullptr);
        lock.lock();
        for (;;) {
            ++shared->idle;
            shared->work.wait(
                lock, [&] { return shared->closed || !shared->pending.empty() || !shared->offers.empty(); });
            --shared->idle;
            if (shared->closed) break;
            if (shared->pending.empty()) {
                const std::shared_ptr<Offer> offer = pick_offer(*shared);
                if (!offer) continue;
                lock.unlock();
                walker.help_offer(*offer);
                lock.lock();
                continue;
            }
            Task& task = **shared->pending.begin();
            shared->pending.erase(shared->pending.begin());
            shared->pending_count = shared->pending.size();
            task.state = Task::State::Running;
            lock.unlock();
            bool failed = false;
            try {
                walker.run(task);
            } catch (...) {
                failed = true;
            }
            lock.lock();
            if (failed) {
                walker.abandon();
                shared->drop(task);
            }
            task.state = Task::State::Done;
            auto orphan = std::find_if(shared->orphans.begin(), shared->orphans.end(),
                                       [&](const auto& t) { return t.get() == &task; });
            if (orphan != shared->orphans.end()) shared->orphans.erase(orphan);
            if (shared->caller_waits) shared->filled.notify_all();
        }
        lock.unlock();
    } catch (...) {
    }
    lock.lock();
    --shared->running;
    shared->filled.notify_all();
}

}  // namespace

void walk_fd(int root_fd, const fs::path& root, const WalkOptions& options, const Visitor& visit) {
    int fd = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    auto shared =
        std::make_shared<Shared>(root, options, options.ignore_files ? global_excludes_path() : std::nullopt);
    if (options.ignore_files) shared->above = levels_above(root);
    Task top;
    top.fd = UniqueFd(fd);
    top.parent = shared->above;
    top.state = Task::State::Pending;

    unsigned helpers = 0;
    if (options.runtime) {
        unsigned threads =
            options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
        helpers = threads - 1;
    }
    shared->budget = std::size_t{helpers} * kHeldBytesPerHelper;
    shared->max_spare = std::size_t{helpers} * kSpareChunksPerHelper;
    for (unsigned i = 0; i < helpers; ++i)
        boost::asio::post(options.runtime->walk_executor(), [shared] { help(shared); });
    // However the walk ends, helpers are done with the options and the tasks
    // before they go away; one still walking sees the walk stopped.
    struct Closing {
        Shared& shared;
        ~Closing() {
            std::unique_lock lock(shared.mutex);
            shared.closed = true;
            shared.stopped = true;
            shared.work.notify_all();
            shared.room.notify_all();
            shared.filled.wait(lock, [&] { return shared.running == 0; });
            shared.pending.clear();
        }
    } closing{*shared};
    Walker walker(*shared, &visit);
    walker.visit_task(top);
}

void walk(const fs::path& root, const WalkOptions& options, const Visitor& visit) {
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    UniqueFd owned(fd);
    walk_fd(fd, root, options, visit);
}

}  // namespace trelvin::walk
