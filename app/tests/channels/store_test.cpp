// The channel store: loading channels.json with its restart fix-ups, the
// file's exact form, and the transaction's rollback and file removals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "channels/commands.hpp"
#include "channels/store.hpp"
#include "json/written.hpp"
#include "sessions/state_file.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace trelvin::app::channels;
namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text has reached the file before
// the store loads it. Binary mode keeps the bytes exactly as given.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the raw bytes for exact comparison; a file that can't be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts the copies that loading puts beside the file, by the start of their names only, since the
// rest of the name varies.
int set_aside_count(const fs::path& dir) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("channels.json.unreadable-")) ++n;
    return n;
}

// No change at all, saved: the file as the store holds it.
ChangeResult<bool> save_as_is(ChannelStore& store) {
    // Even a change that does nothing is saved, which makes this a way to see the store's data in
    // its written form.
    return store.transact(Wake::No, [](ChannelData&) -> ChangeResult<bool> { return true; });
}

// One untidy input shows all the fix-ups at once, and the output pins the key order, the defaults
// and the indentation.
TEST(ChannelStore, LoadsWithFixUpsAndSavesTheGoldenForm) {
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / "channels.json";
    // Keys the store doesn't know (extra, x, color, mood, z) are dropped. Turn 7 exists while
    // next_n says 5, so it must become 8; the empty channel's 0 must become 1. The open wait loses
    // its tab and is marked interrupted, as is the thread without an answer.
    write_file(file, R"({"extra":{"deep":[1]},"seq":9,"threads":[
      {"tag":"m4","from":"a","to":"b","q":"?","at":5,"answer":null,"rev":2,"x":1},
      {"tag":"m5","from":"a","to":"b","q":"ok?","at":6,"answer":"yes","answered_at":7}],
    "channels":[{"id":"c3","name":"équipe","members":["alice","bob"],"created_at":100,"color":"red",
      "turns":[{"n":3,"who":"you","model":"","at":101,"kind":"person","text":"hi \"there\"\n"},
               {"n":7,"who":"alice","model":"m","at":102,"kind":"say","text":"ok","reply_to":3,"mood":1}],
      "waiting":[{"tag":"c3-8","to":"bob","hops":1,"tab":"s-1","root":8,"open":true,"asked_in":7,"z":0}],
      "next_n":5,"reactions":{"10":["+1"],"7":["x"],"2":[]},"spent":{"8":2},"noted":[8,3],"edited":[7,3]},
     {"id":"c4","name":"empty","members":[],"created_at":1,"next_n":0}]})");
    auto store = load_channels(file);
    ASSERT_EQ(store->files_dir(), dir.path() / "channel-files");
    ASSERT_TRUE(save_as_is(*store));
    // Reaction keys sort as numbers, so 10 comes after 7 and not before 2, and noted and edited
    // come out in ascending order. Channel c4 shows that spent, noted, reactions and edited are
    // left out when there is nothing in them, while turns and waiting are written even when empty.
    EXPECT_EQ(read_file(file), R"({
  "channels": [
    {
      "id": "c3",
      "name": "équipe",
      "members": [
        "alice",
        "bob"
      ],
      "created_at": 100,
      "archived": false,
      "turns": [
        {
          "n": 3,
          "who": "you",
          "model": "",
          "at": 101,
          "kind": "person",
          "text": "hi \"there\"\n",
          "reply_to": null
        },
        {
          "n": 7,
          "who": "alice",
          "model": "m",
          "at": 102,
          "kind": "say",
          "text": "ok",
          "reply_to": 3
        }
      ],
      "waiting": [
        {
          "tag": "c3-8",
          "to": "bob",
          "hops": 1,
          "from": "",
          "text": "",
          "interrupted": true,
          "root": 8,
          "tab": "",
          "open": true,
          "asked_in": 7
        }
      ],
      "rev": 0,
      "spent": {
        "8": 2
      },
      "noted": [
        3,
        8
      ],
      "reactions": {
        "2": [],
        "7": [
          "x"
        ],
        "10": [
          "+1"
        ]
      },
      "edited": [
        3,
        7
      ],
      "next_n": 8
    },
    {
      "id": "c4",
      "name": "empty",
      "members": [],
      "created_at": 1,
      "archived": false,
      "turns": [],
      "waiting": [],
      "rev": 0,
      "next_n": 1
    }
  ],
  "threads": [
    {
      "tag": "m4",
      "from": "a",
      "to": "b",
      "q": "?",
      "at": 5,
      "answer": null,
      "failed": false,
      "answered_at": null,
      "seen": false,
      "interrupted": true,
      "rev": 2
    },
    {
      "tag": "m5",
      "from": "a",
      "to": "b",
      "q": "ok?",
      "at": 6,
      "answer": "yes",
      "failed": false,
      "answered_at": 7,
      "seen": false,
      "interrupted": false,
      "rev": 0
    }
  ],
  "seq": 9
})");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file holds private conversations, so only its owner may read or write it. The mask
    // strips the file type bits from the mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The values the windows get are the records written compactly.
    for (const Channel& c : store->channels_snapshot())
        EXPECT_EQ(trelvin::json::write_compact(channel_value(c)).value(), write_channel(c).value());
    // Threads have the same two writers, a value tree and direct text, and a field added to one
    // must be added to the other in the same place.
    for (const MentionThread& t : store->mention_threads_snapshot())
        EXPECT_EQ(trelvin::json::write_compact(thread_value(t)).value(), write_thread(t).value());
    // Spells out the compact form once, because the comparisons above would also pass if both
    // writers were wrong in the same way.
    EXPECT_EQ(write_channel(store->channels_snapshot()[1]).value(),
              R"({"id":"c4","name":"empty","members":[],"created_at":1,"archived":false,"turns":[],)"
              R"("waiting":[],"rev":0,"next_n":1})");
}

TEST(ChannelStore, MissingOrEmptyObjectGivesAnEmptyStore) {
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / "channels.json";
    auto missing = load_channels(file);
    // A missing file is a normal first start: it gives the default data and no error.
    EXPECT_EQ(missing->with_data([](const ChannelData& d) { return d; }), ChannelData{});
    ASSERT_TRUE(save_as_is(*missing));
    EXPECT_EQ(read_file(file), "{\n  \"channels\": [],\n  \"threads\": [],\n  \"seq\": 0\n}");
    // Whitespace around the object is accepted, and all of its keys may be absent.
    write_file(file, " {} \n");
    EXPECT_EQ(load_channels(file)->with_data([](const ChannelData& d) { return d; }), ChannelData{});
    // Neither case counts as damage, so no copy is put aside.
    EXPECT_EQ(set_aside_count(dir.path()), 0);
}

TEST(ChannelStore, InvalidFilesGiveAnEmptyStoreAndAreKeptAside) {
    // An unfinished channel with all its required fields; each case adds one bad field and closes
    // the brackets.
    const std::string channel = R"({"id":"c1","name":"a","members":[],"created_at":1,)";
    // The first five cases damage one channel: hops of 256, an unknown kind, a repeated reaction
    // key, a negative quiet value, and no id. The last three spoil the whole file: a repeated
    // top-level key, text after the object, and no content.
    for (const std::string& text : std::vector<std::string>{
             R"({"channels":[)" + channel + R"("waiting":[{"tag":"t","to":"a","hops":256}]}],"seq":3})",
             R"({"channels":[)" + channel +
                 R"("turns":[{"n":1,"who":"","model":"","at":1,"kind":"shout","text":""}]}]})",
             R"({"channels":[)" + channel + R"("reactions":{"1":["a"],"1":["b"]}}]})",
             R"({"channels":[)" + channel + R"("quiet":{"1":-1}}]})",
             R"({"channels":[{"name":"a","members":[],"created_at":1}]})",
             R"({"channels":[],"channels":[]})",
             R"({"seq":1} x)",
             "",
         }) {
        // A new folder for each case keeps the count of copies at one.
        trelvin::testing::TempDir dir;
        const fs::path file = dir.path() / "channels.json";
        write_file(file, text);
        auto store = load_channels(file);
        // A bad channel alone is left out: the file stays, a copy beside it.
        const bool record = text.starts_with(R"({"channels":[{)");
        ChannelData expected;
        // Only the first case has a seq. It must survive, which shows that a bad channel doesn't
        // cost the values around it.
        if (text.ends_with(R"("seq":3})")) expected.seq = 3;
        EXPECT_EQ(store->with_data([](const ChannelData& d) { return d; }), expected) << text;
        EXPECT_EQ(set_aside_count(dir.path()), 1) << text;
        // Damage to the whole file moves it away, so the path is free; damage to one channel
        // leaves it in place and puts a copy aside.
        EXPECT_EQ(fs::exists(file), record) << text;
    }
}

TEST(ChannelStore, ABadChannelOrThreadIsLeftOutAndTheOthersKept) {
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / "channels.json";
    // Three channels and two threads make five records. Channel c2 has a string for its members
    // and thread m2 has nothing but its tag, so two are left out.
    write_file(file, R"({"seq":4,"channels":[{"id":"c1","name":"a","members":["x"],"created_at":1},
      {"id":"c2","name":"b","members":"x","created_at":1},{"id":"c3","name":"c","members":[],"created_at":2}],
      "threads":[{"tag":"m1","from":"a","to":"b","q":"?","at":5,"answer":"y"},{"tag":"m2"}]})");
    // The warning is printed during the load, so the capture has to begin before it.
    testing::internal::CaptureStderr();
    auto store = load_channels(file);
    const std::string err = testing::internal::GetCapturedStderr();
    const ChannelData data = store->with_data([](const ChannelData& d) { return d; });
    ASSERT_EQ(data.channels.size(), 2u);
    EXPECT_EQ(data.channels[0].id, "c1");
    EXPECT_EQ(data.channels[1].id, "c3");
    ASSERT_EQ(data.threads.size(), 1u);
    EXPECT_EQ(data.threads[0].tag, "m1");
    EXPECT_EQ(data.seq, 4u);
    // Records are counted from 1, so the first bad one, c2, is record 2. The line gives the total
    // and the detail of that first record.
    EXPECT_TRUE(err.starts_with("warning: " + file.string() +
                                ": 2 of its 5 records could not be read and were left out (record 2: "))
        << err;
    // Two bad records still make one line of warning.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(set_aside_count(dir.path()), 1);
}

// Values the store never writes are put right at load, in one line with
// any record left out; the rest is kept.
TEST(ChannelStore, OddStoredValuesAreRepairedAtLoad) {
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / "channels.json";
    // Left open after "n": so that each use adds its own number and closing brace.
    const std::string turn = R"({"who":"a","model":"","at":1,"kind":"say","text":"t","n":)";
    // The first channel names x twice and holds messages 7, 3 and 7. A second c1 and a second m1
    // follow, and c2 can't be read because its members are a number.
    write_file(file,
               R"({"channels":[{"id":"c1","name":"a","members":["x","y","x"],"created_at":1,"turns":[)" +
                   turn + "7}," + turn + "3}," + turn + "7}]}," +
                   R"({"id":"c1","name":"again","members":[],"created_at":1},)" +
                   R"({"id":"c2","name":"bad","members":7,"created_at":1}],)" +
                   R"("threads":[{"tag":"m1","from":"a","to":"b","q":"?","at":5},)" +
                   R"({"tag":"m1","from":"c","to":"d","q":"!","at":6}]})");
    testing::internal::CaptureStderr();
    auto store = load_channels(file);
    const std::string err = testing::internal::GetCapturedStderr();
    const ChannelData data = store->with_data([](const ChannelData& d) { return d; });
    // The first channel with an id wins; the later c1 is dropped whole and not merged into it.
    ASSERT_EQ(data.channels.size(), 1u);
    const Channel& c = data.channels[0];
    EXPECT_EQ(c.name, "a");
    EXPECT_EQ(c.members, (std::vector<std::string>{"x", "y"}));
    // The numbers 7, 3, 7 become 3, 7: sorted, with one message for each number.
    ASSERT_EQ(c.turns.size(), 2u);
    EXPECT_EQ(c.turns[0].n, 3u);
    EXPECT_EQ(c.turns[1].n, 7u);
    // The file gives no next_n, so it follows from the highest message, 7 + 1.
    EXPECT_EQ(c.next_n, 8u);
    ASSERT_EQ(data.threads.size(), 1u);
    EXPECT_EQ(data.threads[0].q, "?");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Only c2 counts as unreadable. The repeats could be read, so each is reported in its own
    // words on the same line.
    for (const char* said : {"1 of its 5 records could not be read", "a second channel c1 was left out",
                             "a second question m1 was left out", "channel c1 named a member twice",
                             "channel c1 held its messages out of order or numbered twice"})
        EXPECT_NE(err.find(said), std::string::npos) << said << " in " << err;
}

// Numbers the messages from 1 and spaces their times one unit apart from first_at, so the age of a
// whole channel can be chosen. next_n is set one past the last message, as the loader would have
// it.
Channel big_channel(std::string id, std::size_t messages, std::size_t bytes_each, std::int64_t first_at) {
    Channel c;
    c.id = std::move(id);
    c.name = c.id;
    for (std::size_t i = 0; i < messages; ++i)
        c.turns.push_back({static_cast<std::uint32_t>(i + 1), "you", "",
                           first_at + static_cast<std::int64_t>(i), trelvin::app::sessions::TurnKind::Person,
                           std::string(bytes_each, 'x'), std::nullopt});
    c.next_n = static_cast<std::uint32_t>(messages + 1);
    return c;
}

// The stores never write what their reader refuses: grown past the bound,
// each channel's oldest messages go, from the channels holding the most,
// so a small old channel is not emptied for a busy one, and what is left
// reads back whole at the next start.
TEST(ChannelStore, AStoreGrownPastTheBoundKeepsWithinItAndReadsBackWhole) {
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / "channels.json";
    auto store = load_channels(file);
    testing::internal::CaptureStderr();
    // Two channels of 400 messages of 100 KB: about 80 MB; "old" is older,
    // and "small" older still.
    ASSERT_TRUE(store->transact(Wake::No, [](ChannelData& d) -> ChangeResult<bool> {
        // The small channel comes first and has the oldest times, so trimming by age alone would
        // empty it.
        d.channels.push_back(big_channel("small", 5, 100, 1));
        d.channels.push_back(big_channel("old", 400, 100'000, 1000));
        d.channels.push_back(big_channel("new", 400, 100'000, 5000));
        // Message 1 will be trimmed and message 399 won't, so one pin must go and the other stay.
        d.channels[1].pinned = {1, 399};
        return true;
    }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("note: " + file.string() + ": the channels outgrew 64 MiB")) << err;
    // The limit applies to the written file, with its keys and indentation, and not just to the
    // message texts.
    EXPECT_LE(fs::file_size(file), trelvin::app::sessions::kMaxStateFileBytes);

    // The data in memory is trimmed along with the file, so the two still agree after the save.
    const ChannelData kept = store->with_data([](const ChannelData& d) { return d; });
    ASSERT_EQ(kept.channels.size(), 3u);
    EXPECT_EQ(kept.channels[0].turns.size(), 5u);
    // Each big channel's oldest messages went, with what was kept for them.
    for (const Channel& big : {kept.channels[1], kept.channels[2]}) {
        SCOPED_TRACE(big.id);
        ASSERT_FALSE(big.turns.empty());
        // About 13 MB must go, which is some 130 messages of 100 KB or roughly 65 from each big
        // channel. The wide range leaves room for the exact way of trimming, but fails if one
        // channel bears it all or nearly nothing goes.
        EXPECT_GT(big.turns.front().n, 50u);
        EXPECT_LT(big.turns.front().n, 200u);
        // The newest message survives, so the trimming takes from the front only.
        EXPECT_EQ(big.turns.back().n, 400u);
    }
    EXPECT_EQ(kept.channels[1].pinned, std::vector<std::uint32_t>{399});
    testing::internal::CaptureStderr();
    auto again = load_channels(file);
    // Silence on the second load means that nothing had to be repaired, left out or trimmed again.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(again->with_data([](const ChannelData& d) { return d.channels; }), kept.channels);
}

// A file past the bound that an older version wrote is read whole, not
// set aside.
TEST(ChannelStore, AFileLargerThanTheStoresWriteIsReadWhole) {
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / "channels.json";
    ChannelData data;
    // 350 messages of 200,000 bytes make 70 MB, past the 64 MiB that the store keeps to when it
    // writes.
    data.channels.push_back(big_channel("c1", 350, 200'000, 1));
    const std::string text = write_channels_file(data).value();
    // The writer itself doesn't trim; that happens in the transaction. The check makes sure the
    // file really is over the bound, or the test would prove nothing.
    ASSERT_GT(text.size(), trelvin::app::sessions::kMaxStateFileBytes);
    write_file(file, text);
    auto store = load_channels(file);
    // Loading doesn't trim either, so all the messages are there.
    EXPECT_EQ(store->with_data([](const ChannelData& d) { return d.channels[0].turns.size(); }), 350u);
    EXPECT_EQ(set_aside_count(dir.path()), 0);
}

// Only the id matters to these tests; the other fields keep their defaults.
Channel channel_named(std::string id) {
    Channel c;
    c.id = std::move(id);
    c.name = "n";
    return c;
}

TEST(ChannelStore, FailedSaveOrThrowingChangeRollsBackEverything) {
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / "channels.json";
    auto store = load_channels(file);
    // One good save first, so that there is a known state to roll back to, in memory and on disk.
    ASSERT_TRUE(store->transact(Wake::No, [](ChannelData& d) -> ChangeResult<bool> {
        d.channels.push_back(channel_named("c1"));
        d.seq = 1;
        return true;
    }));
    const ChannelData before = store->with_data([](const ChannelData& d) { return d; });
    const std::string saved = read_file(file);

    // A folder where the file goes: the save fails.
    fs::remove(file);
    // The inner folder keeps the directory from being empty, so it can't simply be replaced or
    // removed as an empty one.
    fs::create_directories(file / "x");
    // Touches a list, a channel that was already there and the counter, so a partial rollback
    // would show.
    auto blocked = store->transact(Wake::Yes, [](ChannelData& d) -> ChangeResult<bool> {
        d.channels.push_back(channel_named("c2"));
        d.channels[0].files_to_remove.push_back("/nonexistent");
        d.seq = 2;
        return true;
    });
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("Could not save the channels: ")) << blocked.error();
    EXPECT_EQ(store->with_data([](const ChannelData& d) { return d; }), before);

    // The change alters seq before it refuses, so the store has to undo the work of a change that
    // returns an error. The error comes back word for word, without the prefix of a failed save.
    auto own_error = store->transact(Wake::No, [](ChannelData& d) -> ChangeResult<bool> {
        d.seq = 50;
        return std::unexpected("No channel `x`.");
    });
    EXPECT_EQ(own_error.error(), "No channel `x`.");
    // An exception passes through to the caller, but only after the cleared channels have been put
    // back.
    EXPECT_THROW(store->transact(Wake::No,
                                 [](ChannelData& d) -> ChangeResult<bool> {
                                     d.channels.clear();
                                     throw std::runtime_error("boom");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(store->with_data([](const ChannelData& d) { return d; }), before);

    fs::remove_all(file);
    ASSERT_TRUE(save_as_is(*store));
    // With the path free again, the save gives the same bytes as before: none of the three
    // failures left anything behind in the data.
    EXPECT_EQ(read_file(file), saved);
}

// The list is answered from a kept text: it is every channel as it stands
// after each kind of change, and what a failed change left alone.
TEST(ChannelStore, TheListIsEveryChannelAsItStandsAfterEachChange) {
    trelvin::testing::TempDir dir;
    auto store = load_channels(dir.path() / "channels.json");
    // Builds the expected list anew from the snapshot each time, so a stale kept text shows up as
    // a difference.
    auto as_tree = [&] {
        auto out = trelvin::json::ordered_json::array();
        for (const Channel& c : store->channels_snapshot()) out.push_back(channel_value(c));
        return out;
    };
    // The list holds text that is already written, so it is expanded into a tree before it can be
    // compared or indexed.
    auto listed = [&] { return trelvin::json::expand_written(channels_list(*store)); };
    EXPECT_EQ(listed(), trelvin::json::ordered_json::array());
    // Quotes and a non-ASCII sign in the message check that embedding the written text neither
    // escapes it twice nor breaks it.
    ASSERT_TRUE(store->transact(Wake::No, [](ChannelData& d) -> ChangeResult<bool> {
        Channel c = channel_named("c1");
        c.members = {"Agent 1"};
        c.turns.push_back({1, "you", "", 1'770'000'000, trelvin::app::sessions::TurnKind::Person,
                           "ship it \"now\" ✓", std::nullopt});
        c.waiting.push_back({.tag = "w1", .to = "Agent 1", .from = "you", .text = "ship it"});
        d.channels.push_back(std::move(c));
        d.channels.push_back(channel_named("c2"));
        d.channels.back().archived = true;
        return true;
    }));
    const auto first = listed();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first, as_tree());

    // A wait bound to a tab without a transaction.
    store->with_data([](ChannelData& d) { d.channels[0].waiting[0].tab = "Agent 1"; });
    EXPECT_EQ(listed()[0]["waiting"][0]["tab"], "Agent 1");
    EXPECT_EQ(listed(), as_tree());

    // One channel changed and the other not, then a channel put first: each
    // stands as it is now, wherever it sits.
    ASSERT_TRUE(store->transact(Wake::No, [](ChannelData& d) -> ChangeResult<bool> {
        d.channels[1].name = "renamed";
        return true;
    }));
    EXPECT_EQ(listed()[1]["name"], "renamed");
    EXPECT_EQ(listed(), as_tree());
    // With edit_data the change itself marks the channel it touched.
    store->edit_data([](ChannelData& d, ChannelMarks& marks) {
        d.channels[1].archived = false;
        marks.changed(d.channels[1]);
    });
    EXPECT_EQ(listed()[1]["archived"], false);
    EXPECT_EQ(listed(), as_tree());
    // A new first channel moves the others one place along, so texts kept by position alone would
    // now belong to the wrong channels.
    ASSERT_TRUE(store->transact(Wake::No, [](ChannelData& d) -> ChangeResult<bool> {
        d.channels.insert(d.channels.begin(), channel_named("c0"));
        return true;
    }));
    EXPECT_EQ(listed(), as_tree());
    // Removing it moves them back, the same check in the other direction.
    ASSERT_TRUE(store->transact(Wake::No, [](ChannelData& d) -> ChangeResult<bool> {
        d.channels.erase(d.channels.begin());
        return true;
    }));

    // Refused: nothing changes.
    const auto before = listed();
    (void)store->transact(Wake::No, [](ChannelData& d) -> ChangeResult<bool> {
        // The data is emptied before the refusal, so a list renewed from the unfinished change
        // would come out empty.
        d.channels.clear();
        return std::unexpected("No channel `x`.");
    });
    EXPECT_EQ(listed(), before);

    // Now a channel known to the list from the start goes, and its text must go with it.
    ASSERT_TRUE(store->transact(Wake::No, [](ChannelData& d) -> ChangeResult<bool> {
        d.channels.erase(d.channels.begin());
        return true;
    }));
    EXPECT_EQ(listed(), as_tree());
    EXPECT_EQ(listed().size(), 1u);
}

TEST(ChannelStore, RemovesOnlyPlainFilesOfTheChannelAfterTheSave) {
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / "channels.json";
    auto store = load_channels(file);
    // The channel's own folder under files_dir; only plain files directly in it may be deleted.
    const fs::path folder = store->files_dir() / "c1";
    fs::create_directories(folder / "sub");
    write_file(folder / "a.txt", "a");
    write_file(folder / "sub" / "b.txt", "b");
    write_file(dir.path() / "outside.txt", "o");
    // A link inside the folder that leads out of it: following it would delete a file that isn't
    // the channel's.
    fs::create_symlink(dir.path() / "outside.txt", folder / "link.txt");
    // Listening has to begin before the transaction, or its notice would be missed.
    auto registration = store->changed.listen();
    ASSERT_TRUE(store->transact(Wake::Yes, [&](ChannelData& d) -> ChangeResult<bool> {
        Channel c = channel_named("c1");
        // Four kinds of path: a plain file, a file in a subfolder, a link, and one that doesn't
        // exist. The missing file must not make the transaction fail.
        c.files_to_remove = {(folder / "a.txt").string(), (folder / "sub" / "b.txt").string(),
                             (folder / "link.txt").string(), (folder / "gone.txt").string()};
        d.channels.push_back(std::move(c));
        return true;
    }));
    // Wake::Yes tells the listeners once the change has gone through.
    EXPECT_TRUE(registration.notified());
    EXPECT_FALSE(fs::exists(folder / "a.txt"));
    // Being somewhere below the folder isn't enough; a file in a subfolder is left alone.
    EXPECT_TRUE(fs::exists(folder / "sub" / "b.txt"));
    // The link's target keeps its place outside the folder.
    EXPECT_TRUE(fs::exists(dir.path() / "outside.txt"));
    // The list of files is used up by the transaction, whether or not each one was deleted, so a
    // later save doesn't try them again.
    EXPECT_TRUE(store->with_data([](const ChannelData& d) { return d.channels[0].files_to_remove.empty(); }));
}

}  // namespace
