#pragma once
// Making a run's changes last and seen: the one ordered writer of
// workflow-runs.json and of the "workflow-run" event, the one-line trace a
// run event leaves in its tab, and what the end of a run clears.
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/event_sink.hpp"
#include "json/value.hpp"
#include "util/fs.hpp"
#include "workflows/runs.hpp"

namespace trelvin::app::workflows {

inline constexpr std::string_view kRunEvent = "workflow-run";
// A check output in "workflow-run" keeps at most its last this many bytes.
inline constexpr std::size_t kEventOutputBytes = 65536;
inline constexpr std::string_view kCutMark = "… cut\n";
// How long quitting lets the writer finish what it was handed.
inline constexpr std::chrono::milliseconds kSaveDrainBound{2000};
// How long a reader of the file waits for the runs handed over before it.
inline constexpr std::chrono::milliseconds kReadAfterSavesBound{2000};

// The run with every check output longer than kEventOutputBytes cut to its
// tail (from a character boundary) behind kCutMark.
Run run_for_event(Run run);

// The compact "workflow-run" payload; none when the run cannot be written.
std::optional<json::ordered_json> run_event_payload(Run run);

// The trace line a run event leaves in its tab ("start", "end", a failed
// "step"); none for every other event.
std::optional<std::string> run_event_line(const Run& run, const json::ordered_json& event);

// Removes the workflow's first-run mark beside `trust_file` when the run is
// a first run that ended done; true when the file was rewritten. Takes the
// state-files lock. Blocking.
bool clear_first_run_mark(const Run& run, const std::filesystem::path& trust_file);

// The one writer of saved runs. save() only copies the run into a queue;
// a job on the blocking pool then, in hand-over order, takes the state-files
// lock, stores every queued run, writes the file once, lets go and emits
// "workflow-run" for each. Incognito runs are emitted, never written.
class RunSaves : public std::enable_shared_from_this<RunSaves> {
public:
    using FileOf = std::function<std::filesystem::path()>;
    // `io`: the I/O threads that hand runs over, when known.
    RunSaves(boost::asio::thread_pool::executor_type pool, std::shared_ptr<events::EventSink> events,
             FileOf file = workflow_runs_file,
             std::optional<boost::asio::io_context::executor_type> io = std::nullopt);
    RunSaves(const RunSaves&) = delete;
    RunSaves& operator=(const RunSaves&) = delete;

    // Never waits on the disk; safe under any lock.
    void save(const Run& run);
    // Waits at most `bound` until everything handed over is written and
    // emitted; true when it is. Blocking.
    bool drain(std::chrono::milliseconds bound);
    // Waits at most `bound` until every run handed over before the call is
    // written, however many are handed over meanwhile: a reader of the file
    // then sees a run that just left the engine as it ended. Blocking.
    bool written_up_to_now(std::chrono::milliseconds bound);

private:
    void write_queued();

    boost::asio::thread_pool::executor_type pool_;
    std::optional<boost::asio::io_context::executor_type> io_;
    std::shared_ptr<events::EventSink> events_;
    FileOf file_;
    std::mutex mutex_;  // "run saves"; held only to queue or take
    std::condition_variable idle_;
    // Under mutex_. The writer swaps it with batch_, so both keep their room
    // and a save rarely allocates for it.
    std::vector<Run> queue_;
    bool writing_ = false;
    // Under mutex_: runs handed over, and runs written and emitted, so far.
    std::uint64_t handed_ = 0;
    std::uint64_t done_ = 0;
    std::size_t waiting_ = 0;  // callers of written_up_to_now
    // Room for more runs than this, left by a burst, is given back.
    static constexpr std::size_t kKeptQueueRoom = 64;
    std::vector<Run> batch_;  // the writing job's alone
    // The list as this writer last wrote it, and the file as it stood then:
    // while nobody else has replaced or changed the file, the next save
    // builds on it instead of reading and parsing the file again. Only the
    // one writing job touches these.
    struct Written {
        std::filesystem::path path;
        util::FileStamp stamp;
        std::vector<Run> runs;
    };
    std::optional<Written> written_;
};

}  // namespace trelvin::app::workflows
