/*
 * Queues copies of changed runs, has one pool job merge them into the saved list, and then emits
 * them as events with long check outputs shortened. RunSaves::save fills queue_ under mutex_ and
 * starts write_queued when no job is active; that job takes the queue in rounds until it finds it
 * empty. drain waits for the job to go idle, written_up_to_now for done_ to reach the handed_ it
 * saw. The free functions shape the payload, word a tab's trace line and drop a first-run mark.
 */
#include "workflows/host/saving.hpp"

#include <fmt/format.h>

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "util/chars.hpp"
#include "workflows/trust.hpp"
#include "workflows/words.hpp"

namespace trelvin::app::workflows {

namespace {

// An output of 70000 bytes keeps about its last 65536, and the mark comes on top of that, so the
// result can be slightly longer than the limit. One of exactly 65536 bytes stays as it is.
void cut_for_event(RecordedCheck& check) {
    if (!check || check->output.size() <= kEventOutputBytes) return;
    review::CheckRun cut = *check;
    cut.output = std::string(kCutMark) + util::tail_at_char_boundary(cut.output, kEventOutputBytes);
    check = std::move(cut);
}

std::string text_or(const json::ordered_json& event, const char* key, std::string_view fallback) {
    auto it = event.find(key);
    if (it != event.end() && it->is_string()) return it->get<std::string>();
    return std::string(fallback);
}

// A whole number that fits a signed 64-bit integer, else 0.
std::int64_t whole_secs(const json::ordered_json& event) {
    auto it = event.find("secs");
    if (it == event.end()) return 0;
    if (it->is_number_integer()) {
        // Above the signed maximum the conversion below would not keep the value, so 2^63 answers
        // 0 here instead of turning negative.
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return 0;
        return it->get<std::int64_t>();
    }
    if (it->is_number_float()) {
        // A float counts only when it has no fraction: 12.0 gives 12, while 12.5 and NaN fall
        // through to 0.
        const double secs = it->get<double>();
        // 2^63 itself does not fit.
        if (std::isfinite(secs) && std::trunc(secs) == secs && secs >= -9.2233720368547758e18 &&
            secs < 9.2233720368547758e18)
            return static_cast<std::int64_t>(secs);
    }
    return 0;
}

std::string json_or_null(const json::ordered_json& event, const char* key) {
    auto it = event.find(key);
    if (it == event.end()) return "null";
    return it->dump();
}

}  // namespace

Run run_for_event(Run run) {
    for (StepRun& step : run.steps) {
        cut_for_event(step.check);
        for (PassRun& pass : step.passes) cut_for_event(pass.check);
    }
    return run;
}

std::optional<json::ordered_json> run_event_payload(Run run) {
    auto value = run_value(run_for_event(std::move(run)));
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::optional<std::string> run_event_line(const Run& run, const json::ordered_json& event) {
    if (!event.is_object()) return std::nullopt;
    // A missing or non-string "what" reads as empty, matches no case and leaves no line.
    const std::string what = text_or(event, "what", "");
    if (what == "start") return fmt::format("Workflow \u201c{}\u201d started", run.workflow.name);
    if (what == "end")
        return fmt::format("Workflow \u201c{}\u201d {} in {}s", run.workflow.name,
                           text_or(event, "status", "ended"), whole_secs(event));
    // With index 2, total 5, title "Tests" and no detail this reads "Step 2 of 5 · Tests: failed".
    if (what == "step" && text_or(event, "state", "") == "failed")
        return fmt::format("Step {} of {} · {}: {}", json_or_null(event, "index"),
                           json_or_null(event, "total"), text_or(event, "title", ""),
                           text_or(event, "detail", "failed"));
    return std::nullopt;
}

bool clear_first_run_mark(const Run& run, const std::filesystem::path& trust_file) {
    if (!run.workflow.first_run || run.status != RunStatus::Done) return false;
    std::lock_guard guard(workflow_files_lock());
    auto removed = remove_first_run_mark(trust_file, trust_key(run.workflow));
    return removed && *removed;
}

RunSaves::RunSaves(boost::asio::thread_pool::executor_type pool, std::shared_ptr<events::EventSink> events,
                   FileOf file, std::optional<boost::asio::io_context::executor_type> io)
    : pool_(std::move(pool)), io_(std::move(io)), events_(std::move(events)), file_(std::move(file)) {}

void RunSaves::save(const Run& run) {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        // Copied once, into room the writer hands back.
        Run& copy = queue_.emplace_back(run);
        // Effects are carried out by the engine; the saved copy needs none.
        copy.outbox.clear();
        ++handed_;
        // The exchange returns the old flag, so only the save that finds no job active starts one;
        // later saves just leave their run in the queue.
        start = !std::exchange(writing_, true);
    }
    if (!start) return;
    // The job holds a shared pointer to this object, which therefore lives until the job ends and
    // must itself be owned by a shared_ptr.
    auto write = [self = shared_from_this()] { self->write_queued(); };
    if (io_ && io_->running_in_this_thread()) {
        // Woken once the caller's handler is done: waking a pool thread
        // costs tens of microseconds, which the engine would otherwise
        // spend holding the run's lock.
        boost::asio::defer(*io_, [pool = pool_, write = std::move(write)]() mutable {
            boost::asio::post(pool, std::move(write));
        });
        return;
    }
    boost::asio::post(pool_, std::move(write));
}

void RunSaves::write_queued() {
    for (;;) {
        // The runs of the last round go here, off the lock.
        const std::size_t finished = batch_.size();
        batch_.clear();
        if (batch_.capacity() > kKeptQueueRoom) batch_.shrink_to_fit();
        {
            std::lock_guard lock(mutex_);
            done_ += finished;
            if (finished && waiting_) idle_.notify_all();
            if (queue_.empty()) {
                // Cleared under the same lock that saw the queue empty: a save coming after it
                // finds the flag down and starts a new job, so no run is left waiting.
                writing_ = false;
                idle_.notify_all();
                return;
            }
            batch_.swap(queue_);
        }
        bool any_stored = false;
        for (const Run& run : batch_) any_stored = any_stored || !run.incognito;
        if (any_stored) {
            std::filesystem::path path = file_();
            // mutex_ is already released, so saves can go on queueing while this job waits for the
            // file lock or the disk.
            std::lock_guard guard(workflow_files_lock());
            std::optional<std::vector<Run>> list;
            // A file that has no stamp compares unequal to the remembered one, which leads to a
            // fresh read.
            if (written_ && written_->path == path && util::file_stamp(path) == written_->stamp)
                list = std::move(written_->runs);
            else
                list = read_to_replace<std::vector<Run>>(path, kMaxRunsFileBytes, parse_workflow_runs);
            // Its runs may have been moved out above. It is filled again only after a write and a
            // new stamp both succeed; until then the next round reads the file.
            written_.reset();
            if (list) {
                for (const Run& run : batch_) store_run(*list, run);
                // Nothing is written rather than a list that would lose the stored runs.
                if (auto text = write_workflow_runs_json(*list)) {
                    if (util::write_atomic_with_mode(path, *text, 0600)) {
                        if (auto stamp = util::file_stamp(path))
                            written_ = Written{std::move(path), *stamp, std::move(*list)};
                    }
                }
            }
        }
        if (!events_) continue;
        for (Run& run : batch_)
            if (auto payload = run_event_payload(std::move(run)))
                events_->emit(std::string(kRunEvent), *payload);
    }
}

bool RunSaves::drain(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // An empty queue alone is not enough, because the job may still be working on the batch it
    // took.
    return idle_.wait_for(lock, bound, [this] { return queue_.empty() && !writing_; });
}

bool RunSaves::written_up_to_now(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // With 5 handed over and 3 done the target stays 5, even if handed_ reaches 9 during the wait.
    const std::uint64_t target = handed_;
    if (done_ >= target) return true;
    // While this is above zero the writer notifies after each finished round, not just when it
    // goes idle.
    ++waiting_;
    const bool written = idle_.wait_for(lock, bound, [&] { return done_ >= target; });
    --waiting_;
    return written;
}

}  // namespace trelvin::app::workflows
