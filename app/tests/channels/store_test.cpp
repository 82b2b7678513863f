// The channel store: loading channels.json with its restart fix-ups, the
// file's exact form, and the transaction's rollback and file removals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "channels/store.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace trelvin::app::channels;
namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int set_aside_count(const fs::path& dir) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("channels.json.unreadable-")) ++n;
    return n;
}

// No change at all, saved: the file as the store holds it.
ChangeResult<bool> save_as_is(ChannelStore& store) {
    return store.transact(Wake::No, [](ChannelData&) -> ChangeResult<bool> { return true; });
}

TEST(ChannelStore, LoadsWithFixUpsAndSavesTheGoldenForm) {
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / "channels.json";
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
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The values the windows get are the records written compactly.
    for (const Channel& c : store->channels_snapshot())
        EXPECT_EQ(trelvin::json::write_compact(channel_value(c)).value(), write_channel(c).value());
    for (const MentionThread& t : store->mention_threads_snapshot())
        EXPECT_EQ(trelvin::json::write_compact(thread_value(t)).value(), write_thread(t).value());
    EXPECT_EQ(write_channel(store->channels_snapshot()[1]).value(),
              R"({"id":"c4","name":"empty","members":[],"created_at":1,"archived":false,"turns":[],)"
              R"("waiting":[],"rev":0,"next_n":1})");
}

TEST(ChannelStore, MissingOrEmptyObjectGivesAnEmptyStore) {
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / "channels.json";
    auto missing = load_channels(file);
    EXPECT_EQ(missing->with_data([](const ChannelData& d) { return d; }), ChannelData{});
    ASSERT_TRUE(save_as_is(*missing));
    EXPECT_EQ(read_file(file), "{\n  \"channels\": [],\n  \"threads\": [],\n  \"seq\": 0\n}");
    write_file(file, " {} \n");
    EXPECT_EQ(load_channels(file)->with_data([](const ChannelData& d) { return d; }), ChannelData{});
    EXPECT_EQ(set_aside_count(dir.path()), 0);
}

TEST(ChannelStore, InvalidFilesGiveAnEmptyStoreAndAreKeptAside) {
    const std::string channel = R"({"id":"c1","name":"a","members":[],"created_at":1,)";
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
        trelvin::testing::TempDir dir;
        const fs::path file = dir.path() / "channels.json";
        write_file(file, text);
        auto store = load_channels(file);
        EXPECT_EQ(store->with_data([](const ChannelData& d) { return d; }), ChannelData{}) << text;
        EXPECT_EQ(set_aside_count(dir.path()), 1) << text;
    }
}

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
    ASSERT_TRUE(store->transact(Wake::No, [](ChannelData& d) -> ChangeResult<bool> {
        d.channels.push_back(channel_named("c1"));
        d.seq = 1;
        return true;
    }));
    const ChannelData before = store->with_data([](const ChannelData& d) { return d; });
    const std::string saved = read_file(file);

    // A folder where the file goes: the save fails.
    fs::remove(file);
    fs::create_directories(file / "x");
    auto blocked = store->transact(Wake::Yes, [](ChannelData& d) -> ChangeResult<bool> {
        d.channels.push_back(channel_named("c2"));
        d.channels[0].files_to_remove.push_back("/nonexistent");
        d.seq = 2;
        return true;
    });
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("Could not save the channels: ")) << blocked.error();
    EXPECT_EQ(store->with_data([](const ChannelData& d) { return d; }), before);

    auto own_error = store->transact(Wake::No, [](ChannelData& d) -> ChangeResult<bool> {
        d.seq = 50;
        return std::unexpected("No channel `x`.");
    });
    EXPECT_EQ(own_error.error(), "No channel `x`.");
    EXPECT_THROW(store->transact(Wake::No,
                                 [](ChannelData& d) -> ChangeResult<bool> {
                                     d.channels.clear();
                                     throw std::runtime_error("boom");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(store->with_data([](const ChannelData& d) { return d; }), before);

    fs::remove_all(file);
    ASSERT_TRUE(save_as_is(*store));
    EXPECT_EQ(read_file(file), saved);
}

TEST(ChannelStore, RemovesOnlyPlainFilesOfTheChannelAfterTheSave) {
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / "channels.json";
    auto store = load_channels(file);
    const fs::path folder = store->files_dir() / "c1";
    fs::create_directories(folder / "sub");
    write_file(folder / "a.txt", "a");
    write_file(folder / "sub" / "b.txt", "b");
    write_file(dir.path() / "outside.txt", "o");
    fs::create_symlink(dir.path() / "outside.txt", folder / "link.txt");
    auto registration = store->changed.listen();
    ASSERT_TRUE(store->transact(Wake::Yes, [&](ChannelData& d) -> ChangeResult<bool> {
        Channel c = channel_named("c1");
        c.files_to_remove = {(folder / "a.txt").string(), (folder / "sub" / "b.txt").string(),
                             (folder / "link.txt").string(), (folder / "gone.txt").string()};
        d.channels.push_back(std::move(c));
        return true;
    }));
    EXPECT_TRUE(registration.notified());
    EXPECT_FALSE(fs::exists(folder / "a.txt"));
    EXPECT_TRUE(fs::exists(folder / "sub" / "b.txt"));
    EXPECT_TRUE(fs::exists(dir.path() / "outside.txt"));
    EXPECT_TRUE(store->with_data([](const ChannelData& d) { return d.channels[0].files_to_remove.empty(); }));
}

}  // namespace
