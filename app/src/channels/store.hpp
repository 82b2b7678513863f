#pragma once
// The channel store: every channel with its messages, waiting prompts,
// reactions, pins, edits and files, and the mention threads, kept whole in
// channels.json and rewritten after each change.
//
// Lock order, outermost first: the sessions manager's delivery lock, a
// tab's own lock, the store's data lock, then `bound_items` (only the
// delayed turn check nests it inside the data lock). `answer_starts` is
// never held with another lock. None of them is held across a co_await, an
// event or a delivery; the store's locks are blocking, so their holders run
// on the blocking pool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "async/notifier.hpp"
#include "json/document.hpp"
#include "json/read_error.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "sessions/stored_records.hpp"

namespace trelvin::app::channels {

using sessions::Turn;
using sessions::Wait;
using MentionThread = sessions::Thread;

struct Channel {
    std::string id;
    std::string name;
    std::vector<std::string> members;
    std::int64_t created_at = 0;
    bool archived = false;
    std::vector<Turn> turns;
    std::vector<Wait> waiting;
    std::uint64_t rev = 0;
    std::map<std::uint64_t, std::uint8_t> spent;
    bool deleted = false;
    std::set<std::uint64_t> noted;
    std::map<std::uint32_t, std::uint32_t> quiet;
    std::map<std::uint32_t, std::vector<std::string>> reactions;
    std::set<std::uint32_t> edited;
    std::vector<std::uint32_t> pinned;
    std::map<std::uint32_t, std::vector<std::string>> files;
    std::uint32_t next_n = 0;
    // Never written: this channel's files to delete after the next save.
    std::vector<std::string> files_to_remove;
    bool operator==(const Channel&) const = default;
};

// The persisted part of the store.
struct ChannelData {
    std::vector<Channel> channels;
    std::vector<MentionThread> threads;
    std::uint64_t seq = 0;
    bool operator==(const ChannelData&) const = default;
};

json::ReadResult<void> read_value(const json::Node& node, Channel& out);
json::ReadResult<ChannelData> read_channel_data(const json::Node& root);

// The records as JSON values (the events' and commands' payloads) and, in
// the same keys and order, written straight as text: compact for the
// windows, indented for the file.
json::ordered_json channel_value(const Channel& channel);
json::ordered_json thread_value(const MentionThread& thread);
json::WriteResult<std::string> write_channel(const Channel& channel);
json::WriteResult<std::string> write_thread(const MentionThread& thread);
json::WriteResult<std::string> write_channels_file(const ChannelData& data);

// Whether a change wakes the store's change signal after its save.
enum class Wake : bool { No, Yes };

template <typename T>
using ChangeResult = std::expected<T, std::string>;

// The channels a direct edit changed, named by the edit itself, so the kept
// list writes only those again.
class ChannelMarks {
public:
    void changed(const Channel& channel) { ids_.push_back(channel.id); }
    void all() { all_ = true; }

private:
    friend class ChannelStore;
    std::vector<std::string> ids_;
    bool all_ = false;
};

class ChannelStore {
public:
    ChannelStore(std::filesystem::path path, ChannelData data);

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& files_dir() const { return files_dir_; }

    // Runs `change(ChannelData&) -> ChangeResult<T>` under the data lock and
    // saves the whole store. An error text, a failed save or an exception
    // puts everything back as it was; the files the change queued for
    // removal are deleted only after a successful save. Blocking.
    template <typename F>
    auto transact(Wake wake, F&& change) -> std::invoke_result_t<F&, ChannelData&> {
        using R = std::invoke_result_t<F&, ChannelData&>;
        std::vector<std::pair<std::string, std::string>> removals;
        std::optional<R> result;
        {
            std::lock_guard lock(data_mutex_);
            ChannelData rollback = data_;
            try {
                result.emplace(change(data_));
            } catch (...) {
                data_ = std::move(rollback);
                throw;
            }
            if (!*result) {
                data_ = std::move(rollback);
                return std::move(*result);
            }
            if (auto saved = save_locked(); !saved) {
                data_ = std::move(rollback);
                return std::unexpected("Could not save the channels: " + saved.error());
            }
            mark_changed_locked(rollback.channels);
            removals = take_removals_locked();
            ++version_;
        }
        remove_files(removals);
        if (wake == Wake::Yes) changed.notify_all();
        return std::move(*result);
    }

    // Changes `data` under its lock without saving. Counted as a change of
    // every channel whatever it did. Blocking.
    template <typename F>
    auto with_data(F&& f) {
        std::lock_guard lock(data_mutex_);
        Marked marked{*this, {}};
        marked.marks.all();
        return f(data_);
    }
    // As with_data for `f(ChannelData&, ChannelMarks&)`, which names the
    // channels it changed (an exception counts as a change of all): the
    // bindings of a waiting entry to a tab. Blocking.
    template <typename F>
    auto edit_data(F&& f) {
        std::lock_guard lock(data_mutex_);
        Marked marked{*this, {}};
        return f(data_, marked.marks);
    }
    // Reads `data` under its lock; changes nothing.
    template <typename F>
    auto read_data(F&& f) {
        std::lock_guard lock(data_mutex_);
        return f(std::as_const(data_));
    }

    // Every channel in its compact form, as one JSON array (json::written_json).
    // Each channel's text is kept until that channel changes, so a look at
    // a store of tens of megabytes writes only what changed since the last
    // and copies the rest once. None when a channel cannot be written.
    std::optional<json::ordered_json> channels_json();

    std::vector<Channel> channels_snapshot();
    std::vector<MentionThread> mention_threads_snapshot();

    // Woken after the save of the changes that touch channels or asks.
    async::Notifier changed;
    // The waits of the background work on the store; tests shorten them.
    struct Waits {
        // Before each attempt to save an answer or a dropped item again.
        std::chrono::milliseconds retry{std::chrono::seconds(30)};
        unsigned retry_attempts = 2880;
        // After a bound turn ends, before each look for what it left behind.
        std::chrono::milliseconds check{std::chrono::seconds(60)};
        unsigned check_attempts = 3;
    } waits;
    std::atomic<std::uint64_t> turn_counter{0};

    // Tab session id → the tag its current turn answers.
    std::mutex bound_items_mutex;  // "channel bound items"; inside the data lock at most
    std::map<std::string, std::string> bound_items;
    // Tab session id → where the channel's text begins in the tab's reply.
    std::mutex answer_starts_mutex;  // "channel answer starts"; never with another lock
    std::map<std::string, std::size_t> answer_starts;

private:
    // Applies the marks when the edit ends, thrown out of or not.
    struct Marked {
        ChannelStore& store;
        ChannelMarks marks;
        int exceptions = std::uncaught_exceptions();
        ~Marked() {
            if (std::uncaught_exceptions() > exceptions) marks.all();
            store.apply_marks_locked(marks);
        }
    };
    // A channel's compact text and the store's stamp when it was written.
    struct KeptChannel {
        std::string id;
        std::shared_ptr<const std::string> text;
        std::uint64_t written_at = 0;
    };
    void apply_marks_locked(const ChannelMarks& marks);
    // Marks the channels that differ from `before` (by id), or are new.
    void mark_changed_locked(const std::vector<Channel>& before);
    std::uint64_t changed_at_locked(const std::string& id) const;

    std::expected<void, std::string> save_locked();
    std::vector<std::pair<std::string, std::string>> take_removals_locked();
    void remove_files(const std::vector<std::pair<std::string, std::string>>& removals) const;

    std::filesystem::path path_;
    std::filesystem::path files_dir_;
    std::mutex data_mutex_;  // "channel data"; after the delivery and tab locks
    ChannelData data_;
    // Counts the changes of data_, under its lock.
    std::atomic<std::uint64_t> version_{0};
    // Under the data lock: the stamp of each channel's last change (none:
    // not since the last change of all), raised with each mark.
    std::map<std::string, std::uint64_t, std::less<>> channel_changed_at_;
    std::uint64_t all_changed_at_ = 0;
    std::uint64_t stamp_ = 0;
    std::mutex text_mutex_;  // "channels text"; before the data lock, never after another
    std::vector<KeptChannel> kept_;
    std::optional<std::uint64_t> kept_version_;
};

// The store as channels.json holds it, with the restart fix-ups: unanswered
// asks and every waiting prompt interrupted and without a tab, `next_n`
// past the newest message. A missing file is an empty store; an unreadable
// or invalid one is set aside and gives an empty store.
std::shared_ptr<ChannelStore> load_channels(const std::filesystem::path& path);

// The newest messages a channel keeps.
inline constexpr std::size_t kChannelHistory = 500;

// Puts right what a stored file may hold but the store never writes: a
// channel id or question tag twice (the later left out), a member twice,
// messages out of number order or numbered twice, more messages than a
// channel keeps. Gives what it changed, in words.
std::vector<std::string> repair_channels(ChannelData& data);

// Keeps the newest `keep` messages and drops what belonged to the removed
// ones, queueing their files for removal after the next save.
void keep_newest_messages(Channel& channel, std::size_t keep);

// Drops the `spent` and `noted` entries whose root no longer waits, and
// raises `rev`.
void tidy_channel(Channel& channel);

// Non-empty ASCII letters and digits: an id that may name a folder.
bool is_plain_channel_id(std::string_view id);

// The channel's own folder in `files_dir`, made (0700) when missing; an id
// that is not plain ASCII letters and digits, or a folder that is a link
// or not a folder, is refused.
std::expected<std::filesystem::path, std::string> channel_folder(const std::filesystem::path& files_dir,
                                                                 const std::string& id);
// The canonical path of a regular file lying directly in the channel's
// folder.
std::expected<std::filesystem::path, std::string> resolve_channel_file(const std::filesystem::path& files_dir,
                                                                       const std::string& id,
                                                                       const std::filesystem::path& file);

}  // namespace trelvin::app::channels
