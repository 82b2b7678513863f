// The channel rows through the command table, on the state the application
// assembles: channels.json restored at start, creating with its names and
// ids, a blocked save, archiving, deleting and members with the prompts
// they withdraw, and windows that are not a person's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "channels/store.hpp"
#include "channels/uploads.hpp"
#include "paths/paths.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "util/base64.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using testing::shown;

// The fixture behind these tests: channels.json is put in place first, put_state then assembles
// the application on it, and commands go through run, or through send where the order of answers
// matters. Results are read from three sides: the command's answer, the events sent to the
// windows, and state_ for what no answer shows. Events pile up over a whole test, so each expected
// count or list includes what earlier steps of the same test announced.
class ChannelCommands : public testing::AppCommandsTest {
protected:
    // Starts the application with `file` as channels.json.
    void start_with(const std::string& file) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before put_state reads it.
        std::ofstream(paths::config_dir() / "channels.json") << file;
        // A fatal failure in put_state leaves only put_state, so it is checked here, and callers
        // wrap start_with in the same macro to stop as well.
        ASSERT_NO_FATAL_FAILURE(put_state());
    }
    // Ids come back in the order the channels command lists them; a newly created channel is
    // expected last.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        // The result is kept in a named variable because the loop below walks a reference into it.
        const auto list = run("channels", ordered_json::object());
        for (const auto& c : list.value()) out.push_back(c["id"]);
        return out;
    }
    // Delivers the waiting entry `tag` to `tab`, taken up by a turn or not.
    void bind(const std::string& tag, const std::string& tab, bool taken) {
        // Writes straight into the store's data instead of running a command, so rev stays as it
        // was: the archive after two binds in c1 still answers rev 1. A tag that matches nothing
        // is passed over silently.
        state_->channels->with_data([&](app::channels::ChannelData& d) {
            for (auto& c : d.channels)
                for (auto& w : c.waiting)
                    if (w.tag == tag) {
                        w.tab = tab;
                        w.taken = taken;
                    }
        });
    }
    // The payloads of event `name` once there are `n` (events reach the
    // windows after the answer).
    std::vector<ordered_json> events_once(const std::string& name, std::size_t n) {
        // The outcome of the wait is not checked here. If fewer than n events arrive, the shorter
        // list is returned and the caller's comparison fails; if more have arrived, all of them
        // are returned.
        testing::eventually([&] { return events(name).size() >= n; });
        return events(name);
    }
    // Gives one "tab replace" string per withdrawal in order of arrival, such as "s-1
    // mention:c1-1".
    std::vector<std::string> withdrawn(std::size_t n) {
        std::vector<std::string> out;
        for (const auto& m : events_once("tab-message", n)) {
            // id and replace are copied from the message itself, so this pins the rest: an empty
            // text, update set to true, the order of the keys and no further keys.
            EXPECT_EQ(
                m.dump(),
                ordered_json({{"id", m["id"]}, {"text", ""}, {"replace", m["replace"]}, {"update", true}})
                    .dump());
            out.push_back(m["id"].get<std::string>() + " " + m["replace"].get<std::string>());
        }
        return out;
    }
};

// rest is pasted in directly after created_at, so it has to bring its own leading comma, as in
// ,"archived":true. Fields left out, such as rev, start from the defaults the application gives
// them.
std::string channel(const std::string& id, const std::string& name, const std::string& rest = "") {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","members":["alice","bob"],"created_at":1)" +
           rest + "}";
}

// Each entry's root is its position plus one, so three entries have roots 1, 2 and 3. spent and
// noted are the same whatever is passed in: 9 never matches a root here, which lets tests see
// leftovers being cleared.
std::string waits(const std::vector<std::pair<std::string, std::string>>& tag_to) {
    std::string out = R"(,"waiting":[)";
    for (std::size_t i = 0; i < tag_to.size(); ++i)
        out += std::string(i ? "," : "") + R"({"tag":")" + tag_to[i].first + R"(","to":")" +
               tag_to[i].second + R"(","hops":1,"root":)" + std::to_string(i + 1) + "}";
    return out + R"(],"spent":{"1":1,"2":1,"9":1},"noted":[3,9])";
}

TEST_F(ChannelCommands, CreateNormalizesNamesAndAllocatesIds) {
    // seq says 3 but c7 exists, so the first new id is c8: the higher of the two counts, and an
    // archived channel counts too. cx has no number and must not disturb this.
    ASSERT_NO_FATAL_FAILURE(start_with(R"({"seq":3,"channels":[)" + channel("c1", "general") + "," +
                                       channel("c7", "old", R"(,"archived":true)") + "," +
                                       channel("cx", "x") + "]}"));
    struct Case {
        std::string name;
        ordered_json members;
        std::string answer;  // the error, or the stored name and id
    };
    // The rows share one state and run in order. A refusal uses up no id, which is why "OLD" gets
    // c10 right after c9 despite two refusals in between. Runs of replaced characters are not
    // collapsed ("Q&A + Ops" gives q-a---ops), but dashes at the ends go, so "---" ends up empty.
    // An archived channel's name may be used again, and the name is checked before the members, as
    // "###" with no members shows.
    for (const Case& c : std::vector<Case>{
             {"  ##Release Notes!  ", {"alice", "bob", "alice"}, "release-notes c8 [\"alice\",\"bob\"]"},
             {"Q&A + Ops", {""}, "q-a---ops c9 [\"\"]"},
             {"# general", {"a"}, "error: #general already exists."},
             {"General", {"a"}, "error: #general already exists."},
             {"OLD", {"a"}, "old c10 [\"a\"]"},
             {"a#b", {"a"}, "a-b c11 [\"a\"]"},
             {"Équipe_2", {"a"}, "équipe_2 c12 [\"a\"]"},
             {"x٣\u00A0y", {"a"}, "x٣-y c13 [\"a\"]"},
             {"###", ordered_json::array(), "error: A channel needs a name."},
             {"---", {"a"}, "error: A channel needs a name."},
             {"   ", {"a"}, "error: A channel needs a name."},
             {"ok", ordered_json::array(), "error: Add at least one agent."},
         }) {
        auto made = run("channel_create", {{"name", c.name}, {"members", c.members}});
        const std::string got = made ? (*made)["name"].get<std::string>() + " " +
                                           (*made)["id"].get<std::string>() + " " + (*made)["members"].dump()
                                     : shown(made);
        EXPECT_EQ(got, c.answer) << c.name;
    }
    // Six of the twelve rows succeed, and refusals announce nothing.
    auto created = events_once("channel", 6);
    ASSERT_EQ(created.size(), 6u);
    // created_at comes from the clock, so its value is taken from the event and everything else is
    // compared literally, including that spent and noted are absent while empty.
    EXPECT_EQ(created[0].dump(),
              R"({"id":"c8","name":"release-notes","members":["alice","bob"],"created_at":)" +
                  created[0]["created_at"].dump() +
                  R"(,"archived":false,"turns":[],"waiting":[],"rev":0,"next_n":0})");
    // After deleting the highest, its number is not given out again.
    EXPECT_EQ(shown(run("channel_delete", {{"id", "c13"}})), "null");
    EXPECT_EQ(run("channel_create", {{"name", "n"}, {"members", {"a"}}}).value()["id"], "c14");
}

TEST_F(ChannelCommands, BlockedSaveChangesNothingAndTheNextCreateTakesTheSameId) {
    ASSERT_NO_FATAL_FAILURE(
        start_with(R"({"seq":10,"channels":[)" + channel("c1", "a") + "," + channel("c2", "b") + "]}"));
    const fs::path file = paths::config_dir() / "channels.json";
    // The file has to go first, because a directory cannot be created where a file stands. The
    // child inside keeps the directory from being empty, so it cannot simply be removed or
    // replaced when the store tries to save.
    fs::remove(file);
    fs::create_directories(file / "inside");
    // Taken while the file is already blocked: listing answers from memory, and the comparison
    // after the two failures shows that neither change stayed there.
    const std::string shown_before = run("channels", ordered_json::object()).value().dump();
    const std::string blocked = shown(run("channel_create", {{"name", "new"}, {"members", {"a"}}}));
    EXPECT_TRUE(blocked.starts_with("error: Could not save the channels: ")) << blocked;
    EXPECT_TRUE(
        shown(run("channel_archive", {{"id", "c1"}})).starts_with("error: Could not save the channels: "));
    EXPECT_EQ(run("channels", ordered_json::object()).value().dump(), shown_before);
    // remove_all is needed because the directory has a child.
    fs::remove_all(file);
    // seq is 10, so the next id is c11 although the highest channel is c2. Had the failed create
    // kept its number, this would be c12.
    EXPECT_EQ(run("channel_create", {{"name", "new"}, {"members", {"a"}}}).value()["id"], "c11");
    // Only the successful change was announced.
    const auto announced = events_once("channel", 1);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]["id"], "c11");
    EXPECT_EQ(ids(), (std::vector<std::string>{"c1", "c2", "c11"}));
}

TEST_F(ChannelCommands, ArchiveAndDeleteWithdrawOnlyDeliveredPromptsNotTakenUp) {
    ASSERT_NO_FATAL_FAILURE(
        start_with(R"({"channels":[)" +
                   channel("c1", "a", waits({{"c1-1", "alice"}, {"c1-2", "bob"}, {"c1-3", "bob"}})) + "," +
                   channel("c2", "b", waits({{"c2-1", "alice"}, {"c2-2", "bob"}})) + "]}"));
    // Three situations are set up: delivered and not taken up (c1-1, c2-2), delivered and taken up
    // (c1-2), and never delivered (c1-3, c2-1). The first kind alone should lead to a withdrawal.
    bind("c1-1", "s-1", false);
    bind("c1-2", "s-2", true);  // its turn took it up
    bind("c2-2", "s-3", false);
    const fs::path folder = paths::config_dir() / "channel-files" / "c2";
    fs::create_directories(folder);
    std::ofstream(folder / "a.png") << "x";

    auto archived = run("channel_archive", {{"id", "c1"}});
    ASSERT_TRUE(archived) << archived.error();
    EXPECT_EQ((*archived)["archived"], true);
    // The list is emptied completely, including the entry a turn had taken up; that one just gets
    // no withdrawal message.
    EXPECT_EQ((*archived)["waiting"].dump(), "[]");
    EXPECT_EQ((*archived)["rev"], 1);
    EXPECT_FALSE(archived->contains("spent"));
    EXPECT_FALSE(archived->contains("noted"));
    EXPECT_EQ(withdrawn(1), (std::vector<std::string>{"s-1 mention:c1-1"}));
    // Archiving an archived channel is not refused: it raises rev again and is announced again,
    // which the event count further down relies on.
    EXPECT_EQ(run("channel_archive", {{"id", "c1"}}).value()["rev"], 2);
    // Ids are matched with case, so C1 is not c1.
    EXPECT_EQ(shown(run("channel_archive", {{"id", "C1"}})), "error: No channel `C1`.");

    EXPECT_EQ(shown(run("channel_delete", {{"id", "c2"}})), "null");
    EXPECT_FALSE(fs::exists(folder));
    // Two archives of c1 and one delete make three events, so the last one is the delete.
    const auto last = events_once("channel", 3).back();
    EXPECT_EQ(last["id"], "c2");
    EXPECT_EQ(last["deleted"], true);
    EXPECT_EQ(last["waiting"].dump(), "[]");
    // The list still holds the withdrawal from the first archive. That s-1 appears once also shows
    // that the second archive withdrew nothing more.
    EXPECT_EQ(withdrawn(2), (std::vector<std::string>{"s-1 mention:c1-1", "s-3 mention:c2-2"}));
    EXPECT_EQ(ids(), (std::vector<std::string>{"c1"}));
    EXPECT_EQ(shown(run("channel_delete", {{"id", "c2"}})), "error: No channel `c2`.");
}

TEST_F(ChannelCommands, MembersDropWaitsInOrder) {
    ASSERT_NO_FATAL_FAILURE(start_with(
        R"({"channels":[)" +
        channel("c1", "a", waits({{"c1-1", "alice"}, {"c1-2", "bob"}, {"c1-3", "alice"}})) + "]}"));
    bind("c1-1", "s-1", false);
    bind("c1-3", "s-3", false);
    // Names are compared with case: "Alice" becomes a member, yet the entries waiting for "alice"
    // are dropped because that name is no longer in the list.
    auto set = run("channel_members", {{"id", "c1"}, {"members", {"bob", "carol", "Alice"}}});
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ((*set)["members"].dump(), R"(["bob","carol","Alice"])");
    EXPECT_EQ((*set)["waiting"].size(), 1u);
    EXPECT_EQ((*set)["waiting"][0]["tag"], "c1-2");
    // Only the entry with root 2 is left, so spent loses 1 and 9, and noted, which held 3 and 9,
    // disappears altogether.
    EXPECT_EQ((*set)["spent"].dump(), R"({"2":1})");
    EXPECT_FALSE(set->contains("noted"));
    EXPECT_EQ(withdrawn(2), (std::vector<std::string>{"s-1 mention:c1-1", "s-3 mention:c1-3"}));

    auto again = run("channel_members", {{"id", "c1"}, {"members", {"bob", "bob"}}});
    // Unlike channel_create, which reduces alice, bob, alice to two names, this command keeps
    // repeated members as given.
    EXPECT_EQ((*again)["members"].dump(), R"(["bob","bob"])");
    EXPECT_EQ((*again)["rev"], 2);
    // An empty member list is accepted here, though creating a channel refuses one. With bob gone,
    // the last waiting entry goes too.
    EXPECT_EQ(
        run("channel_members", {{"id", "c1"}, {"members", ordered_json::array()}}).value()["waiting"].dump(),
        "[]");
    EXPECT_EQ(shown(run("channel_members", {{"id", "c9"}, {"members", {"a"}}})), "error: No channel `c9`.");
}

TEST_F(ChannelCommands, OnlyAPersonsWindowsChangeChannels) {
    ASSERT_NO_FATAL_FAILURE(start_with(R"({"channels":[)" + channel("c1", "a") + "]}"));
    // "Main" is in the list because window names are matched with case: "main" is accepted below.
    for (const std::string window : {"pet", "preview-1", "Main"}) {
        EXPECT_EQ(shown(run("channel_create", {{"name", "n"}, {"members", {"a"}}}, window)),
                  "error: Only a person can do that.");
        EXPECT_EQ(shown(run("channel_archive", {{"id", "c1"}}, window)), "error: Only a person can do that.");
        EXPECT_EQ(shown(run("channel_delete", {{"id", "c1"}}, window)), "error: Only a person can do that.");
        EXPECT_EQ(shown(run("channel_members", {{"id", "c1"}, {"members", {"a"}}}, window)),
                  "error: Only a person can do that.");
    }
    EXPECT_EQ(ids(), (std::vector<std::string>{"c1"}));
    for (const std::string window : {"main", "quick", "office", "web"})
        EXPECT_TRUE(run("channel_members", {{"id", "c1"}, {"members", {"a"}}}, window)) << window;
    // Only the person's four changes were announced.
    EXPECT_EQ(events_once("channel", 4).size(), 4u);
}

TEST_F(ChannelCommands, AnImageSentInChunksReadsBackWhole) {
    ASSERT_NO_FATAL_FAILURE(start_with(R"({"channels":[)" + channel("c1", "a") + "]}"));
    // The filler repeats every 251 bytes, and the chunk size is not a multiple of 251, so chunks
    // that were swapped, lost or doubled would change the content.
    std::string png = "\x89PNG\r\n\x1a\n";
    while (png.size() < 3 * 1000 * 1000) png.push_back(static_cast<char>(png.size() * 31 % 251));
    // 393,216 bytes per chunk gives seven full chunks and a last one of 247,488 bytes. The size
    // divides by three, so the full chunks encode to base64 without padding.
    const std::size_t chunk = 384 * 1024;
    std::uint64_t sent = 0;
    for (std::size_t at = 0; at < png.size(); at += chunk) {
        auto staged =
            run("channel_upload", {{"id", "c1"},
                                   {"token", "Tok3MBpng"},
                                   {"data", util::base64_encode(std::string_view(png).substr(at, chunk))}});
        ASSERT_TRUE(staged) << staged.error();
        // Each answer is the total staged so far under the token, so the last one must equal the
        // size of the image.
        sent = (*staged).get<std::uint64_t>();
    }
    EXPECT_EQ(sent, png.size());
    // What a post does with its attachments.
    auto& store = *state_->channels;
    auto sealed = app::channels::seal_channel_uploads(*state_->services->staged_uploads, store.files_dir(),
                                                      "c1", {{"shot.png", "Tok3MBpng"}});
    ASSERT_TRUE(sealed) << sealed.error();
    ASSERT_TRUE(store.transact(
        app::channels::Wake::No, [&](app::channels::ChannelData& d) -> app::channels::ChangeResult<bool> {
            d.channels[0].turns.push_back(
                app::sessions::Turn{1, "you", "", 0, app::sessions::TurnKind::Person, "", std::nullopt});
            // The key 1 is the number of the turn added just above, which ties the sealed files to
            // that turn.
            d.channels[0].files[1] = *sealed;
            return true;
        }));
    std::string back;
    while (true) {
        // The offset is what has been read so far, and the command decides how much it returns; an
        // empty part marks the end. The "pet" window may read a file although it may not upload
        // one.
        auto got =
            run("channel_file", {{"id", "c1"}, {"path", sealed->at(0)}, {"offset", back.size()}}, "pet");
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ((*got)["mime"], "image/png");
        EXPECT_EQ((*got)["size"], png.size());
        const std::string part = util::base64_decode((*got)["data"].get<std::string>()).value();
        if (part.empty()) break;
        back += part;
    }
    // Compared as a bool so that a failure does not print two strings of 3 MB.
    EXPECT_EQ(back == png, true);

    EXPECT_EQ(shown(run("channel_upload", {{"id", "c1"}, {"token", "Tok3MBpng"}, {"data", "eA=="}}, "pet")),
              "error: Only a person can do that.");
    EXPECT_EQ(shown(run("channel_upload", {{"id", "c9"}, {"token", "Tok3MBpng"}, {"data", "eA=="}})),
              "error: That channel is gone or archived.");
    // "eA==" is the single byte "x"; with one padding sign missing it is not valid base64 and has
    // to be refused.
    EXPECT_TRUE(shown(run("channel_upload", {{"id", "c1"}, {"token", "Tok3MBpng"}, {"data", "eA="}}))
                    .starts_with("error: "));
    EXPECT_EQ(shown(run("channel_upload", {{"id", "c1"}, {"token", "short"}, {"data", "eA=="}})),
              "error: Not an upload.");
    // A new token starts its own count, so the answer is the one byte just sent.
    EXPECT_EQ(shown(run("channel_upload", {{"id", "c1"}, {"token", "Another1"}, {"data", "eA=="}})), "1");
    EXPECT_EQ(shown(run("channel_unstage", {{"id", "c1"}, {"uploads", {"Another1", "x"}}}, "pet")),
              "error: Only a person can do that.");
    // "x" was never staged, and the command still answers null and removes the upload that was.
    EXPECT_EQ(shown(run("channel_unstage", {{"id", "c1"}, {"uploads", {"Another1", "x"}}})), "null");
    EXPECT_FALSE(fs::exists(store.files_dir() / "c1" / ".up-Another1"));
    // Empty also means that the image sealed earlier is no longer counted as staged.
    EXPECT_TRUE(state_->services->staged_uploads->entries().empty());
}

// About 22 MB: 22 channels of the 500 messages of 2 KB a channel keeps, and
// answered asks.
void write_large_store(const fs::path& file) {
    app::channels::ChannelData data;
    for (int c = 1; c <= 22; ++c) {
        app::channels::Channel channel;
        channel.id = "c" + std::to_string(c);
        channel.name = "channel-" + std::to_string(c);
        channel.members = {"alice", "bob"};
        // 22 channels times 500 turns times 2,000 characters is 22,000,000 bytes of text alone, so
        // the size check at the end holds as soon as any JSON surrounds it.
        for (std::uint32_t n = 1; n <= 500; ++n)
            channel.turns.push_back(
                app::sessions::Turn{n, n % 2 ? "you" : "alice", "", 1700000000,
                                    n % 2 ? app::sessions::TurnKind::Person : app::sessions::TurnKind::Say,
                                    std::string(2000, static_cast<char>('a' + n % 26)), std::nullopt});
        // One past the last turn's number, 500.
        channel.next_n = 501;
        data.channels.push_back(std::move(channel));
    }
    for (int t = 1; t <= 3; ++t)
        data.threads.push_back(app::sessions::Thread{.tag = "m" + std::to_string(t),
                                                     .from = "alice",
                                                     .to = "bob",
                                                     .q = "?",
                                                     .at = 1,
                                                     .answer = "yes"});
    data.seq = 22;
    app::channels::ChannelStore seed(file, std::move(data));
    // The change does nothing; the transaction is run to make the store write its file, which must
    // be there before put_state.
    ASSERT_TRUE(
        seed.transact(app::channels::Wake::No,
                      [](app::channels::ChannelData&) -> app::channels::ChangeResult<bool> { return true; }));
    ASSERT_GT(fs::file_size(file), 22'000'000u);
}

TEST_F(ChannelCommands, AnUnrelatedCommandAnswersWhileAChannelCommandWorksOnALargeStore) {
    ASSERT_NO_FATAL_FAILURE(write_large_store(paths::config_dir() / "channels.json"));
    ASSERT_NO_FATAL_FAILURE(put_state());
    struct Case {
        std::string command;
        ordered_json args;
        bool saves;  // rewrites the whole store, so it takes far longer than the other
    };
    // The rows share one state and their order counts: channel_upload stages Tok12345, which
    // channel_unstage later removes. m1 and m2 are threads from the large store.
    for (const Case& c : std::vector<Case>{
             {"channel_create", {{"name", "new"}, {"members", {"alice"}}}, true},
             {"channel_act", {{"id", "c1"}, {"n", 1}, {"act", "pin"}}, true},
             {"mentions_seen", {{"from", "alice"}, {"tags", {"m1", "m2"}}}, true},
             {"channels", ordered_json::object(), false},
             {"mention_threads", ordered_json::object(), false},
             {"channel_check", {{"id", "c1"}, {"text", "hi"}, {"confirmed", false}, {"files", 0}}, false},
             {"channel_upload", {{"id", "c1"}, {"token", "Tok12345"}, {"data", "eA=="}}, false},
             {"channel_file", {{"id", "c1"}, {"path", "/nowhere.png"}}, false},
             {"channel_unstage", {{"id", "c1"}, {"uploads", {"Tok12345"}}}, false},
         }) {
        // Answers from earlier rows stay in the list, so this row's two are those from this index
        // on.
        const std::size_t before = answers_.count();
        int channel = 0, unrelated = 0;
        // Both from the main thread, as the shell delivers every call.
        loop_.run([&] {
            // The slow command is sent first. If it ran on the main thread, the unrelated one
            // could not be answered before it.
            channel = send(c.command, c.args);
            unrelated = send("spend_caps", ordered_json::object());
        });
        const auto got = answers_.wait_for(before + 2).value();
        std::vector<int> order;
        for (std::size_t i = before; i < got.size(); ++i) {
            order.push_back(got[i].call);
            if (got[i].call == channel) {
                // The handler must have run on a thread other than the main loop's.
                EXPECT_NE(got[i].thread, loop_.id()) << c.command;
                // The file does not exist: refused, off the main thread all the same.
                EXPECT_TRUE(got[i].result || c.command == "channel_file")
                    << c.command << ": " << shown(got[i].result);
            }
        }
        // The order is checked only for commands that save; the others finish so quickly that
        // either answer may come first.
        if (c.saves) EXPECT_EQ(order, (std::vector<int>{unrelated, channel})) << c.command;
    }
}

TEST_F(ChannelCommands, StartUpCleanUpRegistersWhatTheUploadsCount) {
    const fs::path folder = paths::config_dir() / "channel-files" / "c1";
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    // Both leftovers are in place before the application starts, as if an earlier run had staged
    // them. At two hours old one is removed; at ten minutes the other is kept.
    std::ofstream(folder / ".up-oldoldold") << "abc";
    fs::last_write_time(folder / ".up-oldoldold", now - std::chrono::hours(2));
    std::ofstream(folder / ".up-youngone") << "abc";
    fs::last_write_time(folder / ".up-youngone", now - std::chrono::minutes(10));
    ASSERT_NO_FATAL_FAILURE(start_with(R"({"channels":[)" + channel("c1", "a") + "]}"));
    state_->services->channels->clean_up_channel_files();
    EXPECT_FALSE(fs::exists(folder / ".up-oldoldold"));
    // The kept file is registered with its size on disk, 3 bytes for "abc", although no upload
    // command ran in this session.
    EXPECT_EQ(state_->services->staged_uploads->entries(),
              (std::map<fs::path, std::uint64_t>{{folder / ".up-youngone", 3}}));
}

}  // namespace
}  // namespace trelvin::desktop
