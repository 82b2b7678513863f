#include "schedules/store.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "json/reader.hpp"
#include "paths/paths.hpp"
#include "schedules/services.hpp"
#include "schedules/validate.hpp"
#include "sessions/manager.hpp"
#include "sessions/state_file.hpp"
#include "util/clock.hpp"
#include "util/fs.hpp"

namespace trelvin::app::schedules {

std::filesystem::path jobs_file() { return paths::config_dir() / kJobsFile; }

std::mutex& schedules_lock() {
    static std::mutex lock;
    return lock;
}

namespace {

// Why a file that is there does not read, in words.
struct Unread {
    std::string reason;
};

// The file's text; none when it is missing.
std::expected<std::optional<std::string>, Unread> read_jobs_text(const std::filesystem::path& path) {
    auto text = util::read_regular_file(path, util::kMaxStateFileBytes, util::FinalLink::Follow);
    if (!text) {
        const CoreError& error = text.error();
        if (error.kind() == CoreError::Kind::Io && error.io_error().errnum == ENOENT) return std::nullopt;
        return std::unexpected(Unread{error.message()});
    }
    return std::move(*text);
}

// A job that does not read is left out, said once, and the others kept.
std::expected<std::vector<Job>, Unread> parse_jobs_text(const std::filesystem::path& path,
                                                        std::string_view text) {
    std::vector<Job> jobs;
    if (json::stream_text(text, jobs)) return jobs;
    auto read = sessions::items_of_text<Job>(path, text);
    if (!read) return std::unexpected(Unread{std::move(read.error())});
    return std::move(*read);
}

std::string cannot_read(const std::filesystem::path& path, const Unread& unread) {
    return fmt::format("{} cannot be read: {}", path.string(), unread.reason);
}

std::expected<std::vector<Job>, Unread> read_jobs_reason(const std::filesystem::path& path) {
    auto text = read_jobs_text(path);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::vector<Job>{};
    return parse_jobs_text(path, **text);
}

// Taken around the file's write, without the schedules lock.
std::mutex& writing_lock() {
    static auto* lock = new std::mutex();
    return *lock;
}

// The number of the last text written; under writing_lock.
std::uint64_t& written_seq() {
    static std::uint64_t seq = 0;
    return seq;
}

// Gives the bytes written.
std::expected<std::string, std::string> write_jobs_text(const std::filesystem::path& path,
                                                        const std::vector<Job>& jobs) {
    auto bytes = write_jobs_json(jobs);
    if (!bytes) return std::unexpected(bytes.error().message());
    std::lock_guard write(writing_lock());
    auto written = util::write_atomic_with_mode(path, *bytes, 0600);
    if (!written)
        return std::unexpected(
            fmt::format("Could not save schedules to {}: {}", path.string(), written.error().message()));
    return std::move(*bytes);
}

// The file as last read or written here: a change by anyone else gives
// another inode (a rename over it), size or change time.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// None when the file is missing or cannot be looked at.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

// A change time this close to now may hide a second change within the same
// tick of the file system's clock.
bool recent(const FileStamp& stamp) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    return now_ns - stamp.ctime_ns < 20'000'000LL;
}

// The list as the store holds it between operations, so that neither a
// change nor the window's list parses the whole file again. Guarded by the
// schedules lock. Changes of runs in progress are written within
// kSaveInterval rather than each on its own.
struct HeldJobs {
    std::filesystem::path path;
    bool valid = false;
    std::optional<FileStamp> stamp;
    // Of the text last read or written.
    std::size_t text_hash = 0;
    // A look after the stamp's tick found the text the same.
    bool verified = false;
    // Writes of ours out now, and the number of the last text made.
    int writing = 0;
    std::uint64_t save_seq = 0;
    std::vector<Job> jobs;
    bool unsaved = false;
    std::uint64_t changes = 0;
    std::shared_ptr<const std::string> compact;
    std::uint64_t compact_of = 0;
    // Where a coalesced save is announced.
    std::weak_ptr<events::EventSink> announce_to;
};

HeldJobs& held() {
    // Never destroyed: the saver thread may outlive static destruction.
    static auto* jobs = new HeldJobs();
    return *jobs;
}

void forget_held(HeldJobs& h) {
    h.valid = false;
    h.unsaved = false;
    h.jobs = {};
    h.compact.reset();
    ++h.changes;
}

// Fields of another kind are not written: held jobs are what the text reads as.
void as_written(std::vector<Job>& jobs) {
    for (Job& job : jobs) {
        Schedule& schedule = job.schedule;
        if (schedule.kind != ScheduleKind::Every) schedule.hours = 0;
        if (schedule.kind == ScheduleKind::Hourly || schedule.kind == ScheduleKind::Every)
            schedule.at.clear();
    }
}

std::condition_variable& saver_wake() {
    static auto* cv = new std::condition_variable();
    return *cv;
}

void saver_loop();

void start_saver() {
    static std::once_flag started;
    std::call_once(started, [] { std::thread(saver_loop).detach(); });
}

}  // namespace

std::expected<std::vector<Job>*, std::string> held_jobs(const std::filesystem::path& path) {
    HeldJobs& h = held();
    // While a write of ours is out the file is what it writes.
    if (h.valid && h.path == path && h.writing > 0) return &h.jobs;
    const std::optional<FileStamp> stamp = stamp_of(path);
    std::optional<std::optional<std::string>> text;
    // Another writer's file wins over changes not yet written.
    if (h.valid && h.path == path && h.stamp == stamp) {
        const bool fresh = stamp && recent(*stamp);
        if (!stamp || (!fresh && h.verified)) return &h.jobs;
        // Changed within the clock's tick, a file can keep its stamp: its
        // text tells, until a look after that tick has found it the same.
        auto now = read_jobs_text(path);
        if (now && *now && std::hash<std::string_view>{}(**now) == h.text_hash) {
            h.verified = !fresh;
            return &h.jobs;
        }
        if (now) text = std::move(*now);
    }
    forget_held(h);
    if (!text) {
        auto read = read_jobs_text(path);
        if (!read) return std::unexpected(cannot_read(path, read.error()));
        text = std::move(*read);
    }
    std::vector<Job> jobs;
    if (*text) {
        auto parsed = parse_jobs_text(path, **text);
        if (!parsed) return std::unexpected(cannot_read(path, parsed.error()));
        jobs = std::move(*parsed);
    }
    h.path = path;
    h.stamp = stamp;
    h.text_hash = *text ? std::hash<std::string_view>{}(**text) : 0;
    h.verified = false;
    h.jobs = std::move(jobs);
    h.valid = true;
    return &h.jobs;
}

std::expected<void, std::string> save_held_jobs(const std::filesystem::path& path,
                                                std::unique_lock<std::mutex>& lock, bool keep_if_unwritten) {
    HeldJobs& h = held();
    if (!h.valid || h.path != path) return {};
    as_written(h.jobs);
    ++h.changes;
    auto bytes = write_jobs_json(h.jobs);
    if (!bytes) {
        // The file stays as it was, and so must what the next operation sees.
        forget_held(h);
        return std::unexpected(bytes.error().message());
    }
    const std::uint64_t seq = ++h.save_seq;
    const std::size_t hash = std::hash<std::string_view>{}(*bytes);
    h.unsaved = false;
    ++h.writing;
    // The disk's time is spent without the lock, so the window's list and
    // the other runs' steps never wait for it. Writes go one at a time; one
    // that a later text has overtaken is already in that text.
    lock.unlock();
    std::expected<void, std::string> result;
    bool wrote = false;
    std::optional<FileStamp> stamp;
    {
        std::lock_guard write(writing_lock());
        if (seq > written_seq()) {
            auto written = util::write_atomic_with_mode(path, *bytes, 0600);
            if (!written)
                result = std::unexpected(fmt::format("Could not save schedules to {}: {}", path.string(),
                                                     written.error().message()));
            else {
                written_seq() = seq;
                wrote = true;
                stamp = stamp_of(path);
            }
        }
    }
    bytes = {};
    lock.lock();
    --h.writing;
    if (!result) {
        // A run's progress stays held for the next try; any other change
        // is refused to its caller, so the list goes back to the file.
        if (keep_if_unwritten && h.valid && h.path == path)
            h.unsaved = true;
        else
            forget_held(h);
        return result;
    }
    if (wrote && h.valid && h.path == path) {
        h.stamp = stamp;
        h.text_hash = hash;
        h.verified = false;
    }
    return {};
}

std::expected<std::shared_ptr<const std::string>, std::string> held_jobs_changed(
    const std::filesystem::path& path, events::EventSink* app, std::unique_lock<std::mutex>& lock) {
    HeldJobs& h = held();
    if (!h.valid || h.path != path) return nullptr;
    ++h.changes;
    auto sink = h.announce_to.lock();
    // Only the application's own sink outlives a deferred save; any other
    // caller gets its save and event at once.
    if (app == nullptr || sink.get() != app) {
        if (auto saved = save_held_jobs(path, lock); !saved) return std::unexpected(std::move(saved.error()));
        return app ? held_jobs_text() : nullptr;
    }
    h.unsaved = true;
    start_saver();
    saver_wake().notify_all();
    return nullptr;
}

void announce(events::EventSink* app, const std::shared_ptr<const std::string>& text) {
    if (app && text) app->emit_text(std::string(kSchedulesEvent), std::string(*text));
}

std::shared_ptr<const std::string> held_jobs_text() {
    HeldJobs& h = held();
    if (!h.valid) return nullptr;
    if (h.compact && h.compact_of == h.changes) return h.compact;
    auto text = write_jobs_compact(h.jobs);
    if (!text) return nullptr;
    h.compact = std::make_shared<const std::string>(std::move(*text));
    h.compact_of = h.changes;
    return h.compact;
}

void announce_saves_to(const std::shared_ptr<events::EventSink>& app) {
    std::lock_guard lock(schedules_lock());
    held().announce_to = app;
}

void save_unsaved_jobs() {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<events::EventSink> sink;
    {
        std::unique_lock lock(schedules_lock());
        HeldJobs& h = held();
        if (!h.valid || !h.unsaved) return;
        const std::filesystem::path path = h.path;
        // Said once while the saves keep failing, and again after one works.
        static bool said = false;
        if (auto saved = save_held_jobs(path, lock, true); !saved) {
            if (!said) std::fprintf(stderr, "warning: schedules: %s; trying again\n", saved.error().c_str());
            said = true;
            return;
        }
        said = false;
        sink = h.announce_to.lock();
        if (sink) text = held_jobs_text();
    }
    if (sink && text) sink->emit_text(std::string(kSchedulesEvent), std::string(*text));
}

namespace {

void saver_loop() {
    for (;;) {
        {
            std::unique_lock lock(schedules_lock());
            saver_wake().wait(lock, [] { return held().unsaved; });
        }
        std::this_thread::sleep_for(kSaveInterval);
        save_unsaved_jobs();
    }
}

}  // namespace

std::expected<std::vector<Job>, std::string> read_jobs_file(const std::filesystem::path& path) {
    auto jobs = read_jobs_reason(path);
    if (!jobs) return std::unexpected(cannot_read(path, jobs.error()));
    return std::move(*jobs);
}

std::expected<void, std::string> write_jobs_file(const std::filesystem::path& path,
                                                 const std::vector<Job>& jobs) {
    auto written = write_jobs_text(path, jobs);
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

void emit_schedules_changed(events::EventSink& app, const std::vector<Job>& jobs) {
    // Written straight from the records: a value tree of every job costs
    // more than the save itself.
    auto text = write_jobs_compact(jobs);
    if (!text) return;
    app.emit_text(std::string(kSchedulesEvent), std::move(*text));
}

JobRun* first_open_run(std::vector<Job>& jobs, std::string_view agent_name) {
    for (Job& job : jobs)
        for (JobRun& run : job.runs)
            if (run.tab && *run.tab == agent_name && !run.archived) return &run;
    return nullptr;
}

JobRun* tagged_open_run(std::vector<Job>& jobs, std::string_view agent_name,
                        const sessions::ScheduledRunTag& tag) {
    for (Job& job : jobs) {
        if (job.id != tag.job_id) continue;
        for (JobRun& run : job.runs)
            if (run.id == tag.run_id)
                return run.tab && *run.tab == agent_name && !run.archived ? &run : nullptr;
        return nullptr;
    }
    return nullptr;
}

void change_open_run(events::EventSink* app, const std::filesystem::path& path, std::string_view agent_name,
                     const std::function<void(JobRun&)>& change,
                     const std::optional<sessions::ScheduledRunTag>& tag) {
    std::shared_ptr<const std::string> text;
    {
        std::unique_lock lock(schedules_lock());
        auto jobs = held_jobs(path);
        if (!jobs) return;
        JobRun* run = tag ? tagged_open_run(**jobs, agent_name, *tag) : first_open_run(**jobs, agent_name);
        if (run) change(*run);
        text = held_jobs_changed(path, app, lock).value_or(nullptr);
    }
    announce(app, text);
}

void mark_job_run_interactive(events::EventSink* app, std::string_view agent_name,
                              const std::optional<sessions::ScheduledRunTag>& tag) {
    change_open_run(
        app, jobs_file(), agent_name, [](JobRun& run) { run.interactive = true; }, tag);
}

namespace {

std::int64_t now_seconds() {
    const std::int64_t ms = util::now_ms();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// "<prefix><ms>", the number raised by one while the list already has it:
// an import saves several jobs within one millisecond, and a later update
// must find the right one.
template <typename Taken>
std::string fresh_id(char prefix, const Taken& taken) {
    std::int64_t number = std::max<std::int64_t>(util::now_ms(), 0);
    std::string id = prefix + std::to_string(number);
    while (taken(id)) id = prefix + std::to_string(++number);
    return id;
}

Job* find_live(std::vector<Job>& jobs, std::string_view id) {
    if (id.empty()) return nullptr;
    for (Job& job : jobs)
        if (job.id == id && !job.deleted) return &job;
    return nullptr;
}

std::string person_only(const Job& stored) {
    return fmt::format("“{}” is the person's schedule; only they may change it.", stored.name);
}

std::unexpected<std::string> no_schedule(std::string_view id) {
    return std::unexpected(fmt::format("No schedule `{}`.", id));
}

bool active(JobRunStatus status) {
    return status == JobRunStatus::Running || status == JobRunStatus::Waiting;
}

bool prunable(const Job& job, const std::set<std::string>& open_tabs) {
    if (!job.deleted) return false;
    return std::none_of(job.runs.begin(), job.runs.end(), [&](const JobRun& run) {
        return active(run.status) || (run.tab && !run.archived && open_tabs.contains(*run.tab));
    });
}

}  // namespace

std::vector<Job> load_jobs() {
    std::lock_guard lock(schedules_lock());
    auto jobs = held_jobs(jobs_file());
    if (!jobs) return {};
    return **jobs;
}

std::optional<Job> load_job(std::string_view id) {
    std::lock_guard lock(schedules_lock());
    auto jobs = held_jobs(jobs_file());
    if (!jobs) return std::nullopt;
    for (const Job& job : **jobs)
        if (job.id == id) return job;
    return std::nullopt;
}

std::shared_ptr<const std::string> load_jobs_text() {
    std::lock_guard lock(schedules_lock());
    if (!held_jobs(jobs_file())) return nullptr;
    return held_jobs_text();
}

std::expected<void, std::string> check_schedule_owner(const Job& stored, const TabCreator& creator) {
    if (!stored.created_by_session) return std::unexpected(person_only(stored));
    if (*stored.created_by_session == creator.key) return {};
    if (stored.created_by)
        return std::unexpected(
            fmt::format("“{}” was made by {}'s tab, not yours (or before Trelvin restarted); only the person "
                        "may change it.",
                        stored.name, *stored.created_by));
    return std::unexpected(person_only(stored));
}

Job insert_new_job(std::vector<Job>& jobs, Job job, std::int64_t now_s) {
    job.id = fresh_id('j', [&](const std::string& id) {
        return std::any_of(jobs.begin(), jobs.end(), [&](const Job& j) { return j.id == id; });
    });
    job.last_slot = now_s;
    job.runs.clear();
    job.last_head.reset();
    jobs.push_back(std::move(job));
    return jobs.back();
}

std::string push_job_run(Job& job, std::int64_t at, bool catchup, JobRunStatus status, std::string detail) {
    JobRun run;
    run.id = fresh_id('r', [&](const std::string& id) {
        return std::any_of(job.runs.begin(), job.runs.end(), [&](const JobRun& r) { return r.id == id; });
    });
    run.at = at;
    run.catchup = catchup;
    run.status = status;
    run.detail = std::move(detail);
    std::string id = run.id;
    job.runs.insert(job.runs.begin(), std::move(run));
    if (job.runs.size() > kMaxJobRuns) job.runs.resize(kMaxJobRuns);
    return id;
}

std::expected<Job, std::string> upsert_schedule(events::EventSink* app, Job job,
                                                const std::optional<TabCreator>& creator) {
    auto valid = validate_schedule_job(std::move(job));
    if (!valid) return std::unexpected(std::move(valid.error()));
    Job to_save = std::move(*valid);
    const std::filesystem::path path = jobs_file();
    std::optional<std::string> refusal;
    std::optional<Job> saved_copy;
    std::shared_ptr<const std::string> written;
    {
        std::unique_lock lock(schedules_lock());
        auto held = held_jobs(path);
        if (!held) return std::unexpected(std::move(held.error()));
        std::vector<Job>* jobs = *held;
        const std::int64_t now_s = now_seconds();
        Job* stored = find_live(*jobs, to_save.id);
        if (creator) {
            to_save.created_by = creator->name;
            to_save.created_by_session = creator->key;
            if (stored) {
                if (auto owner = check_schedule_owner(*stored, *creator); !owner)
                    refusal = std::move(owner.error());
            } else if (!to_save.id.empty()) {
                refusal = no_schedule(to_save.id).error();
            }
        }
        // A refused change still writes the list back, unchanged.
        if (!refusal && stored) {
            to_save.runs = std::move(stored->runs);
            to_save.last_head = std::move(stored->last_head);
            to_save.last_slot = std::max(stored->last_slot, now_s);
            *stored = std::move(to_save);
            saved_copy = *stored;
        } else if (!refusal) {
            saved_copy = insert_new_job(*jobs, std::move(to_save), now_s);
        }
        if (auto saved = save_held_jobs(path, lock); !saved) return std::unexpected(std::move(saved.error()));
        if (app) written = held_jobs_text();
    }
    if (written) app->emit_text(std::string(kSchedulesEvent), std::string(*written));
    if (refusal) return std::unexpected(std::move(*refusal));
    return std::move(*saved_copy);
}

namespace {

struct Deletion {
    std::expected<std::string, std::string> result;
    std::shared_ptr<const std::string> written;
};

Deletion delete_locked(const std::string& id, const std::optional<TabCreator>& creator) {
    const std::filesystem::path path = jobs_file();
    std::unique_lock lock(schedules_lock());
    auto held = held_jobs(path);
    if (!held) return {std::unexpected(std::move(held.error())), nullptr};
    Job* stored = find_live(**held, id);
    std::optional<std::string> refusal;
    if (!stored) {
        refusal = no_schedule(id).error();
    } else if (creator) {
        if (auto owner = check_schedule_owner(*stored, *creator); !owner) refusal = std::move(owner.error());
    }
    std::string name;
    if (!refusal) {
        stored->deleted = true;
        stored->on = false;
        name = stored->name;
    }
    if (auto saved = save_held_jobs(path, lock); !saved)
        return {std::unexpected(std::move(saved.error())), nullptr};
    if (refusal) return {std::unexpected(std::move(*refusal)), held_jobs_text()};
    return {std::move(name), held_jobs_text()};
}

// The held list is looked at under the lock, without a copy: nothing there
// waits on anything but memory.
std::shared_ptr<const std::string> prune_locked(const std::set<std::string>& open_tabs) {
    const std::filesystem::path path = jobs_file();
    std::unique_lock lock(schedules_lock());
    auto jobs = held_jobs(path);
    if (!jobs) return nullptr;
    if (std::none_of((*jobs)->begin(), (*jobs)->end(),
                     [&](const Job& job) { return prunable(job, open_tabs); }))
        return nullptr;
    std::erase_if(**jobs, [&](const Job& job) { return prunable(job, open_tabs); });
    if (!save_held_jobs(path, lock)) return nullptr;
    return held_jobs_text();
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, std::string>> delete_schedule_job(
    ScheduleServices& services, std::string id, std::optional<TabCreator> creator) {
    // Named before the co_await: g++ 12 mishandles a capturing lambda made inside one.
    auto job = [id = std::move(id), creator = std::move(creator)] { return delete_locked(id, creator); };
    Deletion outcome = co_await services.runtime->run_blocking(std::move(job));
    if (outcome.written && services.events)
        services.events->emit_text(std::string(kSchedulesEvent), std::string(*outcome.written));
    if (outcome.result) co_await prune_deleted_jobs(services);
    co_return std::move(outcome.result);
}

boost::asio::awaitable<void> prune_deleted_jobs(ScheduleServices& services) {
    // Gathered before the lock: each tab's lock is its own wait.
    std::set<std::string> open_tabs;
    for (const sessions::SessionPtr& tab : co_await sessions::list_sessions(*services.sessions)) {
        auto tab_state = co_await tab->state.read();
        open_tabs.insert(tab_state->agent_name);
    }
    auto job = [open_tabs = std::move(open_tabs)] { return prune_locked(open_tabs); };
    auto written = co_await services.runtime->run_blocking(std::move(job));
    if (written && services.events)
        services.events->emit_text(std::string(kSchedulesEvent), std::string(*written));
}

void repair_leftover_runs(const std::filesystem::path& path) {
    std::lock_guard lock(schedules_lock());
    auto jobs = read_jobs_reason(path);
    if (!jobs) {
        // Else every job would stop without a word, and the next save could
        // not replace what the file holds.
        (void)sessions::set_aside_with_warning(path, jobs.error().reason);
        return;
    }
    bool changed = false;
    for (Job& job : *jobs)
        for (JobRun& run : job.runs)
            if (active(run.status)) {
                run.status = JobRunStatus::Failed;
                run.detail = std::string(kLeftoverRunDetail);
                changed = true;
            }
    // Nothing to mend leaves the file (or its absence) as it was.
    if (changed) (void)write_jobs_file(path, *jobs);
}

}  // namespace trelvin::app::schedules
