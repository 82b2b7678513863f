/*
 * Holds the channels and mention threads in memory, saves them as one JSON file and loads them at
 * start. Loading reads record by record, repairs duplicates and order, and marks unfinished work
 * as interrupted. Saving drops the oldest messages while the text is too large; the files of
 * dropped messages are queued on their channel until take_removals_locked collects them and
 * remove_files deletes them. Change stamps let channels_json reuse the text of channels that have
 * not changed. The `_locked` methods touch state that channels_json reads under data_mutex_, so
 * their caller must hold that mutex.
 */
#include "channels/store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#include "json/record_writer.hpp"
#include "json/written.hpp"
#include "sessions/state_file.hpp"
#include "sessions/stored_records.hpp"
#include "util/fs.hpp"
#include "util/notices.hpp"

namespace trelvin::app::channels {

namespace {

using json::ordered_json;

using Out = json::RecordWriter;

void put_text(Out& o, const std::string& value) { o.text(value); }
template <typename N>
void put_number(Out& o, N value) {
    o.number(value);
}
void put_texts(Out& o, const std::vector<std::string>& values) { o.array(values, put_text); }

// wait_value builds the same keys in the same order: a field added here belongs there too. `open`
// is written only when set.
void put_wait(Out& o, const Wait& wait) {
    o.open('{');
    o.key("tag").text(wait.tag);
    o.key("to").text(wait.to);
    o.key("hops").number(wait.hops);
    o.key("from").text(wait.from);
    o.key("text").text(wait.text);
    o.key("interrupted").boolean(wait.interrupted);
    o.key("root").number(wait.root);
    o.key("tab").text(wait.tab);
    if (wait.open) o.key("open").boolean(true);
    o.key("asked_in").number(wait.asked_in);
    o.close('}');
}

// The keys here, in channel_value and in read_value have to agree; a field missing from read_value
// would be lost at the next load. files_to_remove is in none of them, so removals not yet
// collected do not outlive the process.
void put_channel(Out& o, const Channel& c) {
    o.open('{');
    o.key("id").text(c.id);
    o.key("name").text(c.name);
    o.key("members").array(c.members, put_text);
    o.key("created_at").number(c.created_at);
    o.key("archived").boolean(c.archived);
    o.key("turns");
    sessions::write_discussion_turns(o, c.turns);
    o.key("waiting").array(c.waiting, put_wait);
    o.key("rev").number(c.rev);
    // Empty collections and an unset `deleted` are left out. read_value takes these keys as
    // optional, so their absence is no error.
    if (!c.spent.empty()) o.key("spent").numbered(c.spent, put_number<std::uint8_t>);
    if (c.deleted) o.key("deleted").boolean(true);
    if (!c.noted.empty()) o.key("noted").array(c.noted, put_number<std::uint64_t>);
    if (!c.quiet.empty()) o.key("quiet").numbered(c.quiet, put_number<std::uint32_t>);
    if (!c.reactions.empty()) o.key("reactions").numbered(c.reactions, put_texts);
    if (!c.edited.empty()) o.key("edited").array(c.edited, put_number<std::uint32_t>);
    if (!c.pinned.empty()) o.key("pinned").array(c.pinned, put_number<std::uint32_t>);
    if (!c.files.empty()) o.key("files").numbered(c.files, put_texts);
    o.key("next_n").number(c.next_n);
    o.close('}');
}

void put_thread(Out& o, const MentionThread& t) {
    o.open('{');
    o.key("tag").text(t.tag);
    o.key("from").text(t.from);
    o.key("to").text(t.to);
    o.key("q").text(t.q);
    o.key("at").number(t.at);
    o.key("answer").text(t.answer);
    o.key("failed").boolean(t.failed);
    o.key("answered_at").number(t.answered_at);
    o.key("seen").boolean(t.seen);
    o.key("interrupted").boolean(t.interrupted);
    o.key("rev").number(t.rev);
    o.close('}');
}

template <typename T, typename F>
ordered_json array_of(const std::vector<T>& items, F value) {
    ordered_json out = ordered_json::array();
    for (const T& item : items) out.push_back(value(item));
    return out;
}

// Numbered collections under their decimal keys, ascending.
template <typename K, typename V>
ordered_json numbered(const std::map<K, V>& items) {
    ordered_json out = ordered_json::object();
    // The map gives its keys in number order and ordered_json keeps the order of insertion, so 2
    // comes before 10; sorted as text, "10" would come first.
    for (const auto& [key, value] : items) out[std::to_string(key)] = value;
    return out;
}

ordered_json turn_value(const Turn& turn) {
    ordered_json out = ordered_json::object();
    out["n"] = turn.n;
    out["who"] = turn.who;
    out["model"] = turn.model;
    out["at"] = turn.at;
    out["kind"] = sessions::turn_kind_word(turn.kind);
    out["text"] = turn.text;
    // Present on each message, as null when it is no reply.
    out["reply_to"] = json::or_null(turn.reply_to);
    return out;
}

ordered_json wait_value(const Wait& wait) {
    ordered_json out = ordered_json::object();
    out["tag"] = wait.tag;
    out["to"] = wait.to;
    out["hops"] = wait.hops;
    out["from"] = wait.from;
    out["text"] = wait.text;
    out["interrupted"] = wait.interrupted;
    out["root"] = wait.root;
    out["tab"] = wait.tab;
    if (wait.open) out["open"] = true;
    out["asked_in"] = wait.asked_in;
    return out;
}

std::string os_text(int errnum) { return std::generic_category().message(errnum); }

// One folder level, made when missing; a link or a non-folder is refused.
std::expected<void, std::string> plain_folder(const std::filesystem::path& folder) {
    struct stat st {};
    // lstat does not follow a link, so a link to a folder shows up as a link and fails the folder
    // test below.
    if (::lstat(folder.c_str(), &st) != 0) {
        // EEXIST is no failure: someone else may have made the entry since the first lstat. The
        // second lstat then looks at what is really there, which may be a plain file.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_text(errno));
        if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(os_text(errno));
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected("The channel's files folder is not a plain folder.");
    return {};
}

}  // namespace

// Four keys are required and the rest optional. The numbered collections have JSON keys that are
// numbers in text form, so they go through readers of their own.
json::ReadResult<void> read_value(const json::Node& node, Channel& out) {
    return json::read_record(
        node, "struct Channel",
        {json::required("id", out.id), json::required("name", out.name),
         json::required("members", out.members), json::required("created_at", out.created_at),
         json::optional("archived", out.archived), json::optional("turns", out.turns),
         json::optional("waiting", out.waiting), json::optional("rev", out.rev),
         json::field_with("spent", json::Presence::Optional,
                          [&](const json::Node& n) -> json::ReadResult<void> {
                              // TRY leaves the lambda, not read_value: the error goes to
                              // read_record as the result for this field.
                              out.spent = TRY(sessions::read_channel_spent(n));
                              return {};
                          }),
         json::optional("deleted", out.deleted), json::optional("noted", out.noted),
         json::field_with("quiet", json::Presence::Optional,
                          [&](const json::Node& n) -> json::ReadResult<void> {
                              out.quiet = TRY(sessions::read_channel_quiet(n));
                              return {};
                          }),
         json::field_with("reactions", json::Presence::Optional,
                          [&](const json::Node& n) -> json::ReadResult<void> {
                              out.reactions = TRY(sessions::read_channel_reactions(n));
                              return {};
                          }),
         json::optional("edited", out.edited), json::optional("pinned", out.pinned),
         json::field_with("files", json::Presence::Optional,
                          [&](const json::Node& n) -> json::ReadResult<void> {
                              out.files = TRY(sessions::read_channel_files(n));
                              return {};
                          }),
         json::optional("next_n", out.next_n)});
}

// Reads the root in one piece, without the tally and the repairs that load_channels applies. All
// three keys are optional, so an empty object gives empty data.
json::ReadResult<ChannelData> read_channel_data(const json::Node& root) {
    ChannelData data;
    TRY_VOID(json::read_record(root, "struct ChannelData",
                               {json::optional("channels", data.channels),
                                json::optional("threads", data.threads), json::optional("seq", data.seq)}));
    return data;
}

// The value form of what put_channel writes as text, with the same keys, order and omissions.
ordered_json channel_value(const Channel& c) {
    ordered_json out = ordered_json::object();
    out["id"] = c.id;
    out["name"] = c.name;
    out["members"] = c.members;
    out["created_at"] = c.created_at;
    out["archived"] = c.archived;
    out["turns"] = array_of(c.turns, turn_value);
    out["waiting"] = array_of(c.waiting, wait_value);
    out["rev"] = c.rev;
    if (!c.spent.empty()) out["spent"] = numbered(c.spent);
    if (c.deleted) out["deleted"] = true;
    if (!c.noted.empty()) out["noted"] = c.noted;
    if (!c.quiet.empty()) out["quiet"] = numbered(c.quiet);
    if (!c.reactions.empty()) out["reactions"] = numbered(c.reactions);
    if (!c.edited.empty()) out["edited"] = c.edited;
    if (!c.pinned.empty()) out["pinned"] = c.pinned;
    if (!c.files.empty()) out["files"] = numbered(c.files);
    out["next_n"] = c.next_n;
    return out;
}

ordered_json thread_value(const MentionThread& t) {
    ordered_json out = ordered_json::object();
    out["tag"] = t.tag;
    out["from"] = t.from;
    out["to"] = t.to;
    out["q"] = t.q;
    out["at"] = t.at;
    // A question without an answer yet carries null here and in `answered_at`, so the keys are
    // present either way.
    out["answer"] = json::or_null(t.answer);
    out["failed"] = t.failed;
    out["answered_at"] = json::or_null(t.answered_at);
    out["seen"] = t.seen;
    out["interrupted"] = t.interrupted;
    out["rev"] = t.rev;
    return out;
}

json::WriteResult<std::string> write_channel(const Channel& channel) {
    Out o(false);
    put_channel(o, channel);
    return std::move(o).take();
}

json::WriteResult<std::string> write_thread(const MentionThread& thread) {
    Out o(false);
    put_thread(o, thread);
    return std::move(o).take();
}

// Writes the complete store each time; save_locked calls it again after each trim to learn the
// real size.
json::WriteResult<std::string> write_channels_file(const ChannelData& data) {
    Out o(true);
    o.open('{');
    o.key("channels").array(data.channels, put_channel);
    o.key("threads").array(data.threads, put_thread);
    o.key("seq").number(data.seq);
    o.close('}');
    return std::move(o).take();
}

// Needs the messages in number order. With messages 5, 6, 7, 8 and `keep` 2, 7 becomes the oldest,
// and what is keyed by 5 and 6 goes too. A channel with no more than `keep` messages loses none,
// but entries older than its first message are still cleared. rev is left to the caller.
void keep_newest_messages(Channel& channel, std::size_t keep) {
    if (channel.turns.size() > keep)
        channel.turns.erase(channel.turns.begin(), channel.turns.end() - static_cast<std::ptrdiff_t>(keep));
    // No message left: nothing keyed by one stays.
    const std::uint32_t oldest = channel.turns.empty() ? UINT32_MAX : channel.turns.front().n;
    channel.quiet.erase(channel.quiet.begin(), channel.quiet.lower_bound(oldest));
    channel.reactions.erase(channel.reactions.begin(), channel.reactions.lower_bound(oldest));
    channel.edited.erase(channel.edited.begin(), channel.edited.lower_bound(oldest));
    // Pins are tested one by one, as lower_bound would need them sorted; those that stay keep
    // their order.
    std::erase_if(channel.pinned, [&](std::uint32_t pin) { return pin < oldest; });
    // The erases above stop short of the key UINT32_MAX itself, so an emptied channel is cleared
    // outright.
    if (channel.turns.empty()) {
        channel.quiet.clear();
        channel.reactions.clear();
        channel.edited.clear();
        channel.pinned.clear();
    }
    const auto kept_files = channel.turns.empty() ? channel.files.end() : channel.files.lower_bound(oldest);
    // The paths move to the removal queue before their entries are erased. Nothing is deleted from
    // disk here.
    for (auto it = channel.files.begin(); it != kept_files; ++it)
        for (std::string& path : it->second) channel.files_to_remove.push_back(std::move(path));
    channel.files.erase(channel.files.begin(), kept_files);
}

namespace {

// Drops channels' oldest messages until about `bytes` of their text are
// gone, each time from the channel holding the most: every channel keeps
// its newest messages, and a small or quiet one is not emptied to make
// room for a busy one. Gives how many went.
std::size_t drop_oldest_messages(std::vector<Channel>& channels, std::size_t bytes) {
    // The record's keys and numbers besides its texts.
    auto size_of = [](const Turn& turn) {
        // An estimate: 500 bytes of text, a 4-byte author and a 10-byte model count as 642.
        // Escaping in the written JSON is not counted, which is why save_locked measures the text
        // again.
        return turn.text.size() + turn.who.size() + turn.model.size() + 128;
    };
    std::size_t dropped = 0;
    std::size_t freed = 0;
    // `gone` counts the messages to drop from the front of each channel and `left` the bytes that
    // remain. Nothing is erased while choosing, so turns[gone[i]] is the oldest message of channel
    // i not yet given up.
    std::vector<std::size_t> gone(channels.size(), 0);
    std::vector<std::size_t> left(channels.size(), 0);
    for (std::size_t i = 0; i < channels.size(); ++i)
        for (const Turn& turn : channels[i].turns) left[i] += size_of(turn);
    while (freed < bytes) {
        std::optional<std::size_t> pick;
        for (std::size_t i = 0; i < channels.size(); ++i) {
            if (gone[i] >= channels[i].turns.size()) continue;
            // Channels of equal size: the earlier one gives first, as the test is strictly
            // greater.
            if (!pick || left[i] > left[*pick]) pick = i;
        }
        // Every message is already given up, so fewer than `bytes` were freed; without this the
        // loop would not end.
        if (!pick) break;
        const std::size_t size = size_of(channels[*pick].turns[gone[*pick]]);
        // Say A holds three messages counted as 300 each, B one of 400, and 500 bytes are wanted.
        // A gives one (900 falls to 600), then another (600 to 300); 600 are freed and B loses
        // nothing.
        freed += size;
        left[*pick] -= size;
        ++gone[*pick];
        ++dropped;
    }
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (gone[i] == 0) continue;
        // One erase per channel, which also clears what was keyed by the dropped messages and
        // queues their files.
        keep_newest_messages(channels[i], channels[i].turns.size() - gone[i]);
        ++channels[i].rev;
    }
    return dropped;
}

}  // namespace

// files_dir_ is computed from path_, and members are initialised in the order of their
// declaration, so path_ has to be declared first. The files folder lies beside the store's file.
ChannelStore::ChannelStore(std::filesystem::path path, ChannelData data)
    : path_(std::move(path)), files_dir_(path_.parent_path() / "channel-files"), data_(std::move(data)) {}

// Trimming works on data_ itself, so memory and the file hold the same messages after a save.
std::expected<void, std::string> ChannelStore::save_locked() {
    auto text = write_channels_file(data_);
    if (!text) return std::unexpected(text.error().message());
    // The file stays within what the stores write, well inside what the
    // reader takes: the oldest messages go first, with room to spare so
    // that the next saves need not trim again.
    std::size_t dropped = 0;
    // Asks for the excess plus a sixteenth of the limit: 100 bytes over a limit L asks for 100 +
    // L/16. It loops because the bytes freed are estimated and only the rewritten text shows
    // whether it fits.
    while (text->size() > sessions::kMaxStateFileBytes) {
        const std::size_t went = drop_oldest_messages(
            data_.channels, text->size() - sessions::kMaxStateFileBytes + sessions::kMaxStateFileBytes / 16);
        // No message is left to drop, so another round could not shrink the text.
        if (went == 0) break;
        dropped += went;
        text = write_channels_file(data_);
        if (!text) return std::unexpected(text.error().message());
    }
    if (dropped > 0) {
        // The shift by 20 turns bytes into MiB: 8388608 becomes 8.
        const std::string what = fmt::format(
            "the channels outgrew {} MiB, so their {} oldest messages were removed to keep the file readable",
            sessions::kMaxStateFileBytes >> 20, dropped);
        std::fputs(fmt::format("note: {}: {}\n", path_.string(), what).c_str(), stderr);
        util::tell_person("channels-trimmed", "Channels: " + what + ".", path_.string());
    }
    // Mode 0600 lets only the file's owner read and write it.
    if (auto written = util::write_atomic_with_mode(path_, *text, 0600); !written)
        return std::unexpected(written.error().message());
    return {};
}

// Empties the queues while handing them out, so a path is given once. The pairs are independent of
// data_, so the deleting can wait until the lock is released.
std::vector<std::pair<std::string, std::string>> ChannelStore::take_removals_locked() {
    std::vector<std::pair<std::string, std::string>> removals;
    for (Channel& channel : data_.channels) {
        for (std::string& file : channel.files_to_remove) removals.emplace_back(channel.id, std::move(file));
        channel.files_to_remove.clear();
    }
    return removals;
}

void ChannelStore::remove_files(const std::vector<std::pair<std::string, std::string>>& removals) const {
    for (const auto& [id, file] : removals) {
        // The paths come from stored records, so each is checked again to lie in its channel's
        // folder; one that does not, or is already gone, is skipped.
        auto resolved = resolve_channel_file(files_dir_, id, file);
        if (!resolved) continue;
        std::error_code ec;
        // With an error code this does not throw: a file that cannot be deleted is left and the
        // others are still tried.
        std::filesystem::remove(*resolved, ec);
    }
}

// The lambda returns by value, so the caller gets a copy that later changes do not touch.
std::vector<Channel> ChannelStore::channels_snapshot() {
    return read_data([](const ChannelData& data) { return data.channels; });
}
std::vector<MentionThread> ChannelStore::mention_threads_snapshot() {
    return read_data([](const ChannelData& data) { return data.threads; });
}

void ChannelStore::apply_marks_locked(const ChannelMarks& marks) {
    // One stamp covers every channel. It is newer than the single stamps, so these can be dropped.
    if (marks.all_) {
        all_changed_at_ = ++stamp_;
        channel_changed_at_.clear();
    } else {
        for (const std::string& id : marks.ids_) channel_changed_at_[id] = ++stamp_;
    }
    // Rises even when no channel is named. channels_json then looks again and finds that it can
    // reuse its texts.
    ++version_;
}

// Compares the channels with a copy taken before the change and stamps those that are new or
// differ. A removed channel gets no stamp, and version_ is not raised here.
void ChannelStore::mark_changed_locked(const std::vector<Channel>& before) {
    // Built on the first channel that is not where it was.
    std::unordered_map<std::string_view, const Channel*> by_id;
    bool indexed = false;
    for (std::size_t i = 0; i < data_.channels.size(); ++i) {
        const Channel& now = data_.channels[i];
        const Channel* was = nullptr;
        // Most changes leave channels in place, so the same position is tried before the index is
        // built. The index keeps views and pointers into `before`, which must stay unchanged until
        // the end.
        if (i < before.size() && before[i].id == now.id) {
            was = &before[i];
        } else {
            if (!indexed) {
                for (const Channel& c : before) by_id.try_emplace(c.id, &c);
                indexed = true;
            }
            if (auto it = by_id.find(now.id); it != by_id.end()) was = it->second;
        }
        if (!was || !(*was == now)) channel_changed_at_[now.id] = ++stamp_;
    }
}

std::uint64_t ChannelStore::changed_at_locked(const std::string& id) const {
    auto it = channel_changed_at_.find(id);
    // The later of the channel's own stamp and the one for all: 5 and 7 give 7.
    return it == channel_changed_at_.end() ? all_changed_at_ : std::max(it->second, all_changed_at_);
}

// text_mutex_ is taken before data_mutex_; code that holds data_mutex_ must not call this, or the
// two could wait on each other. text_mutex_ guards the kept texts and kept_version_.
std::optional<json::ordered_json> ChannelStore::channels_json() {
    std::lock_guard text_lock(text_mutex_);
    // Unchanged since the last look: no wait for a save that is going on.
    if (kept_version_ != version_.load()) {
        std::lock_guard lock(data_mutex_);
        // Read under the data lock, so it belongs to exactly the data written below; a later
        // change raises version_ and makes the next call look again.
        const std::uint64_t version = version_.load();
        // The kept texts by channel id; an id kept or held twice is written again.
        std::unordered_map<std::string_view, const KeptChannel*> kept;
        for (const KeptChannel& k : kept_)
            if (auto [it, fresh] = kept.try_emplace(k.id, &k); !fresh) it->second = nullptr;
        std::unordered_map<std::string_view, unsigned> count;
        for (const Channel& c : data_.channels) ++count[c.id];
        std::vector<KeptChannel> fresh;
        fresh.reserve(data_.channels.size());
        for (const Channel& channel : data_.channels) {
            auto it = kept.find(channel.id);
            // `written_at` is the stamp at the time of writing. A text written at 12 is reused for
            // a channel last changed at 12 and written again for one changed at 13.
            if (it != kept.end() && it->second && count[channel.id] == 1 &&
                changed_at_locked(channel.id) <= it->second->written_at) {
                // Copies the shared pointer, not the text.
                fresh.push_back(*it->second);
                continue;
            }
            auto one = write_channel(channel);
            // Returns before kept_ and kept_version_ are replaced, so the next call tries again.
            if (!one) return std::nullopt;
            fresh.push_back({channel.id, std::make_shared<const std::string>(std::move(*one)), stamp_});
        }
        // Gone channels need no stamp: nothing of theirs is kept.
        std::erase_if(channel_changed_at_, [&](const auto& entry) { return !count.contains(entry.first); });
        // `kept` points into the old kept_, so the replacement waits until the last lookup is
        // done.
        kept_ = std::move(fresh);
        kept_version_ = version;
    }
    // Joined straight into the answer's bytes: one copy of the store's text.
    std::size_t size = 2 + (kept_.empty() ? 0 : kept_.size() - 1);
    for (const KeptChannel& k : kept_) size += k.text->size();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    bytes.push_back('[');
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        if (i > 0) bytes.push_back(',');
        bytes.insert(bytes.end(), kept_[i].text->begin(), kept_[i].text->end());
    }
    bytes.push_back(']');
    return json::written_json(std::move(bytes));
}

// Changes the data in place and returns one line per kind of repair found; an empty list means
// nothing was wrong. Of records with the same id or tag the first is kept.
std::vector<std::string> repair_channels(ChannelData& data) {
    std::vector<std::string> repairs;
    std::set<std::string> ids;
    std::erase_if(data.channels, [&](const Channel& c) {
        if (ids.insert(c.id).second) return false;
        repairs.push_back(fmt::format("a second channel {} was left out", c.id));
        return true;
    });
    std::set<std::string> tags;
    std::erase_if(data.threads, [&](const MentionThread& t) {
        if (tags.insert(t.tag).second) return false;
        repairs.push_back(fmt::format("a second question {} was left out", t.tag));
        return true;
    });
    for (Channel& channel : data.channels) {
        std::vector<std::string> members;
        for (std::string& m : channel.members)
            if (std::ranges::find(members, m) == members.end()) members.push_back(std::move(m));
        // Members that were moved out still count in the old list, so a smaller new list means a
        // repetition was dropped.
        if (members.size() != channel.members.size())
            repairs.push_back(fmt::format("channel {} named a member twice", channel.id));
        channel.members = std::move(members);
        // Messages are kept in number order, one per number: trimming and
        // lookups rely on it.
        const bool ordered = std::ranges::adjacent_find(channel.turns, [](const Turn& a, const Turn& b) {
                                 // `>=` finds falling numbers and equal ones alike.
                                 return a.n >= b.n;
                             }) == channel.turns.end();
        if (!ordered) {
            // Stable, so of messages with the same number the one first in the file stays: 4, 7,
            // 7, 6 becomes 4, 6, 7 with the earlier 7.
            std::ranges::stable_sort(channel.turns, {}, &Turn::n);
            const auto repeated = std::ranges::unique(channel.turns, {}, &Turn::n);
            channel.turns.erase(repeated.begin(), repeated.end());
            repairs.push_back(
                fmt::format("channel {} held its messages out of order or numbered twice", channel.id));
        }
        if (channel.turns.size() > kChannelHistory) {
            repairs.push_back(
                fmt::format("channel {} held more than {} messages", channel.id, kChannelHistory));
            // Comes after the sorting, since it takes the last messages as the newest.
            keep_newest_messages(channel, kChannelHistory);
        }
    }
    return repairs;
}

// Builds the store from the file, then settles what an earlier run left open: unanswered questions
// and waiting entries are marked as interrupted before anyone can see the store.
std::shared_ptr<ChannelStore> load_channels(const std::filesystem::path& path) {
    ChannelData data;
    // A bad channel or thread is left out; the others are kept.
    sessions::read_state_file_keeping(
        path,
        [&](const json::Node& root, sessions::RecordTally& tally) -> json::ReadResult<void> {
            ChannelData read;
            auto channels = [&](const json::Node& list) {
                return tally.take_each(list, [&](const json::Node& record) -> json::ReadResult<void> {
                    // A channel joins the list only once it has been read in full, so no half-read
                    // record stays behind.
                    read.channels.push_back(TRY(json::get<Channel>(record)));
                    return {};
                });
            };
            auto threads = [&](const json::Node& list) {
                return tally.take_each(list, [&](const json::Node& record) -> json::ReadResult<void> {
                    read.threads.push_back(TRY(json::get<MentionThread>(record)));
                    return {};
                });
            };
            TRY_VOID(json::read_record(root, "struct ChannelData",
                                       {json::field_with("channels", json::Presence::Optional, channels),
                                        json::field_with("threads", json::Presence::Optional, threads),
                                        json::optional("seq", read.seq)}));
            // `data` is replaced only after the whole root was read; a failure before this leaves
            // it as it was.
            data = std::move(read);
            return {};
        },
        [&] { return repair_channels(data); });
    for (MentionThread& thread : data.threads)
        if (!thread.answer) thread.interrupted = true;
    for (Channel& channel : data.channels) {
        for (Wait& wait : channel.waiting) {
            wait.interrupted = true;
            // No waiting entry names a tab after a load.
            wait.tab.clear();
        }
        std::uint32_t after_newest = 1;
        for (const Turn& turn : channel.turns)
            after_newest = std::max(after_newest, turn.n == UINT32_MAX ? turn.n : turn.n + 1);
        // Raised but never lowered. With 12 as the newest message, a stored next_n of 1 becomes
        // 13, while a stored 20 stays, so the numbers of removed messages are not given out again.
        channel.next_n = std::max(channel.next_n, after_newest);
    }
    return std::make_shared<ChannelStore>(path, std::move(data));
}

// Keeps the spent and noted entries whose root still has a waiting entry: with spent entries for 4
// and 9 and a single wait of root 9, 4 goes. rev rises on each call, even when nothing was
// dropped, so call it once per change and after the waiting list is final.
void tidy_channel(Channel& channel) {
    std::set<std::uint64_t> roots;
    for (const Wait& wait : channel.waiting) roots.insert(wait.root);
    std::erase_if(channel.spent, [&](const auto& entry) { return !roots.contains(entry.first); });
    std::erase_if(channel.noted, [&](std::uint64_t root) { return !roots.contains(root); });
    ++channel.rev;
}

// The id becomes a folder name, so separators and dots are refused. An empty id is refused too:
// joined to the files folder it would name that folder itself. The explicit ranges do not depend
// on the locale.
bool is_plain_channel_id(std::string_view id) {
    return !id.empty() && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Makes the folder when it is missing, so even a lookup can create it. The id is checked before
// the disk is touched.
std::expected<std::filesystem::path, std::string> channel_folder(const std::filesystem::path& files_dir,
                                                                 const std::string& id) {
    if (!is_plain_channel_id(id)) return std::unexpected("No such channel.");
    std::error_code ec;
    std::filesystem::create_directories(files_dir.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    if (auto ok = plain_folder(files_dir); !ok) return std::unexpected(ok.error());
    std::filesystem::path folder = files_dir / id;
    // The parent is checked first, as lstat on this path would follow a link in any level but the
    // last.
    if (auto ok = plain_folder(folder); !ok) return std::unexpected(ok.error());
    return folder;
}

// Both paths are resolved before they are compared, so "..", links and differing spellings of one
// path do not matter. The file must lie directly in the channel's folder: one in a subfolder is
// refused, and so is a link there that leads elsewhere.
std::expected<std::filesystem::path, std::string> resolve_channel_file(const std::filesystem::path& files_dir,
                                                                       const std::string& id,
                                                                       const std::filesystem::path& file) {
    std::filesystem::path folder = TRY(channel_folder(files_dir, id));
    std::error_code ec;
    std::filesystem::path canonical_folder = std::filesystem::canonical(folder, ec);
    if (ec) return std::unexpected(ec.message());
    std::filesystem::path canonical_file = std::filesystem::canonical(file, ec);
    if (ec) return std::unexpected("That file is gone.");
    if (!canonical_file.has_parent_path() || canonical_file.parent_path() != canonical_folder ||
        !std::filesystem::is_regular_file(canonical_file, ec))
        return std::unexpected("Not a file of this channel.");
    return canonical_file;
}

}  // namespace trelvin::app::channels
