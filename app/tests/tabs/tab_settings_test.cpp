// Renaming a tab's agent: the name checked against the other tabs and the
// channels, followed through channels.json in one save, and renames racing
// on the runtime's threads.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "channels/store.hpp"
#include "config/config.hpp"
#include "phone/notices.hpp"
#include "sessions/agent_names.hpp"
#include "sessions/manager.hpp"
#include "support/sessions_fixture.hpp"
#include "tabs/tab_settings.hpp"
#include "testing/slurp.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app;
namespace fs = std::filesystem;

using Renamed = std::expected<void, std::string>;

// Counts the notices that make the paired phones reload.
class CountingPhones final : public phone::PhoneNotices {
public:
    // Pushes are dropped, since these tests count reload notices alone.
    void queue_phone_push(const std::string&, phone::AttentionKind, std::optional<std::string>,
                          std::optional<std::string>) override {}
    void notify_phones_changed() override { ++changes; }
    // Atomic because the racing renames can raise it from two runtime threads at once.
    std::atomic<int> changes{0};
};

// The tab services as renames reach them: the manager, the events, the
// channel store and the phones.
class RenameServices final : public tabs::TabServices {
public:
    // The store and the phones are shared with the fixture, which reads them after a rename to see
    // its effects.
    RenameServices(sessions::ManagerPtr manager, std::shared_ptr<events::EventSink> events,
                   std::shared_ptr<channels::ChannelStore> store, std::shared_ptr<CountingPhones> phones)
        : TabServices(std::move(manager), std::move(events), {}),
          store_(std::move(store)),
          phones_(std::move(phones)) {}
    boost::asio::awaitable<std::shared_ptr<const config::Config>> config() override {
        // A default configuration, the same for every call.
        co_return std::make_shared<const config::Config>();
    }
    std::shared_ptr<channels::ChannelStore> channel_store() override { return store_; }
    std::shared_ptr<phone::PhoneNotices> phone_notices() override { return phones_; }

private:
    std::shared_ptr<channels::ChannelStore> store_;
    std::shared_ptr<CountingPhones> phones_;
};

// Three open tabs, alice, bob and carol, around a channel store kept in a file under the test's
// home directory. SetUp makes the tabs but not the store or the services, so a test calls
// put_store before its first rename.
class TabRenames : public trelvin::testing::SessionsTest {
protected:
    void SetUp() override {
        manager_ = make_manager();
        alice_ = named("alice");
        bob_ = named("bob");
        carol_ = named("carol");
    }

    sessions::SessionPtr named(const std::string& name) {
        auto tab = add(*manager_);
        // Writes the name straight into the tab's state, past the checks a rename makes. The
        // lambda lives until the end of this statement, and run returns only when the coroutine is
        // done, so the captured references stay valid throughout.
        run([&]() -> boost::asio::awaitable<void> { (co_await tab->state.write())->agent_name = name; }());
        return tab;
    }

    // channels.json with one channel of alice and bob, where bob answered
    // the person and one of bob's prompts still waits; and mention threads.
    void put_store() {
        channels::ChannelData data;
        channels::Channel c;
        c.id = "c1";
        c.name = "general";
        c.members = {"alice", "bob"};
        // Bob appears in every place a rename has to follow: as a member, as the author of turn 2,
        // as the receiver of a waiting prompt and, below, in a mention thread. The texts name him
        // too, but those must stay as they are.
        c.turns = {{1, "you", "", 10, sessions::TurnKind::Person, "@bob look", std::nullopt},
                   {2, "bob", "claude", 11, sessions::TurnKind::Say, "looked", 1u}};
        c.waiting.push_back({"c1-5", "bob", 1, "you", "@bob again", false, 4, "", false, 2});
        c.next_n = 3;
        // The second channel starts as a copy and then loses every trace of bob, so renaming him
        // must leave its revision at 0.
        channels::Channel other = c;
        other.id = "c2";
        other.name = "quiet";
        other.members = {"alice"};
        other.turns.clear();
        other.waiting.clear();
        data.channels = {c, other};
        data.threads = {{"m6", "alice", "bob", "bob?", 12}, {"m7", "carol", "alice", "alice?", 13}};
        data.seq = 7;
        // Building the store does not write the file. The tests that expect no file after a
        // refused or empty rename rely on that.
        store_ = std::make_shared<channels::ChannelStore>(file_, std::move(data));
        // The services keep their own pointer to the store, so they have to be rebuilt whenever
        // store_ is replaced.
        services_ = std::make_shared<RenameServices>(manager_, events_, store_, phones_);
    }

    // Runs the rename to its end on the runtime and hands back its result. It reads services_,
    // which is null until put_store has run.
    Renamed rename(const sessions::SessionPtr& tab, const std::string& name) {
        return run(tabs::rename_tab_agent(*services_, tab->id, name));
    }
    std::vector<std::string> sent(const std::string& event) {
        std::vector<std::string> out;
        for (const auto& e : events_->sent())
            if (e.event == event) out.push_back(e.payload.value("id", e.payload.value("tag", "")));
        return out;
    }

    // Initialised from home_, which belongs to a base class and is therefore built before this
    // member.
    fs::path file_ = home_.root() / "channels.json";
    std::shared_ptr<sessions::SessionsManager> manager_;
    sessions::SessionPtr alice_, bob_, carol_;
    std::shared_ptr<channels::ChannelStore> store_;
    std::shared_ptr<CountingPhones> phones_ = std::make_shared<CountingPhones>();
    std::shared_ptr<RenameServices> services_;
};

TEST_F(TabRenames, BobBecomesDaveThroughoutTheChannelsInOneSave) {
    put_store();
    ASSERT_TRUE(rename(bob_, "dave"));
    EXPECT_EQ(name_of(*bob_), "dave");
    const auto c = store_->channels_snapshot();
    EXPECT_EQ(c[0].members, (std::vector<std::string>{"alice", "dave"}));
    EXPECT_EQ(c[0].turns[0].who, "you");
    // Texts keep the old name.
    EXPECT_EQ(c[0].turns[0].text, "@bob look");
    EXPECT_EQ(c[0].turns[1].who, "dave");
    EXPECT_EQ(c[0].waiting[0].to, "dave");
    // Four changes in this channel and its prompts still raise the revision by one, since a rename
    // counts as a single change.
    EXPECT_EQ(c[0].rev, 1u);
    EXPECT_EQ(c[1].rev, 0u);
    const auto threads = store_->mention_threads_snapshot();
    EXPECT_EQ(threads[0].to, "dave");
    EXPECT_EQ(threads[0].rev, 1u);
    EXPECT_EQ(threads[1].rev, 0u);
    // Only the changed records are announced, and the phones told once.
    EXPECT_EQ(sent("channel"), (std::vector<std::string>{"c1"}));
    EXPECT_EQ(sent("mention"), (std::vector<std::string>{"m6"}));
    EXPECT_EQ(phones_->changes.load(), 1);
    const std::string saved = trelvin::testing::slurp(file_);
    // The quotes are part of the search: they find bob as a whole JSON string, which is how a name
    // is stored, and pass over texts such as "@bob look" that keep the old name.
    EXPECT_EQ(saved.find("\"bob\""), std::string::npos) << saved;
}

TEST_F(TabRenames, RefusalsComeInTheirOrderAndChangeNothing) {
    put_store();
    // Only a closed tab's channel still holds these names.
    {
        channels::ChannelData data;
        channels::Channel c;
        c.id = "c9";
        c.name = "old";
        c.members = {"Erin"};
        data.channels = {c};
        data.threads = {{"m1", "gus", "alice", "?", 1}};
        // Replaces the store from put_store, so alice and bob are here names of open tabs but no
        // longer channel members. The name gus is held by a mention thread alone, which is enough
        // to refuse it.
        store_ = std::make_shared<channels::ChannelStore>(file_, std::move(data));
        services_ = std::make_shared<RenameServices>(manager_, events_, store_, phones_);
    }
    const std::string one_word = "An agent name is one word: letters, digits, - and _ (up to 32).";
    struct Case {
        sessions::SessionPtr tab;
        std::string name;
        std::string error;
    };
    // The 33 letters are one more than the limit, and é is a letter but not an accepted one.
    // Reserved, tab and channel names are compared without regard to case, while the message
    // repeats the spelling that was asked for: "erin" is refused because of the member "Erin".
    const std::vector<Case> cases = {
        {bob_, "", one_word},
        {bob_, "my agent", one_word},
        {bob_, "agent.1", one_word},
        {bob_, "\u00e9", one_word},
        {bob_, std::string(33, 'a'), one_word},
        {bob_, "You", "You is reserved: pick another name."},
        {bob_, "EVERYONE", "EVERYONE is reserved: pick another name."},
        {bob_, "Carol", "Another tab is already called Carol."},
        {nullptr, "frank", "No such tab."},
        {bob_, "erin", "erin is already a name in the channels: pick another."},
        {bob_, "GUS", "GUS is already a name in the channels: pick another."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null tab stands for an id that no session has.
        const Renamed got =
            c.tab ? rename(c.tab, c.name) : run(tabs::rename_tab_agent(*services_, "s-none", c.name));
        // ASSERT, because reading error() from a result that holds a value is undefined.
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
    EXPECT_EQ(name_of(*bob_), "bob");
    EXPECT_TRUE(events_->sent().empty());
    EXPECT_EQ(phones_->changes.load(), 0);
    // No refusal reached the save, or the file would now exist.
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(TabRenames, AFailedSaveKeepsTheOldNameEverywhere) {
    put_store();
    // Makes channels.json itself a directory with something in it, so a save cannot put a file in
    // its place.
    fs::create_directories(file_ / "in-the-way");
    const Renamed got = rename(bob_, "dave");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Could not save the channels: ")) << got.error();
    // The tab, the channel members and the mention threads must all still say bob: a rename that
    // cannot be saved may not take effect in memory either, and nothing is announced.
    EXPECT_EQ(name_of(*bob_), "bob");
    EXPECT_EQ(store_->channels_snapshot()[0].members[1], "bob");
    EXPECT_EQ(store_->mention_threads_snapshot()[0].to, "bob");
    EXPECT_TRUE(events_->sent().empty());
}

TEST_F(TabRenames, ANameInNoChannelSavesQuietlyAndTheSameNameWritesNothing) {
    put_store();
    // Renaming a tab to the name it already has succeeds without touching the file.
    ASSERT_TRUE(rename(carol_, "carol"));
    EXPECT_FALSE(fs::exists(file_));
    // A change of case alone passes every check, and the channels follow it.
    ASSERT_TRUE(rename(carol_, "Carol"));
    EXPECT_TRUE(fs::exists(file_));
    EXPECT_EQ(sent("mention"), (std::vector<std::string>{"m7"}));
    EXPECT_EQ(store_->mention_threads_snapshot()[1].from, "Carol");
    EXPECT_EQ(phones_->changes.load(), 1);
    // A name the channels never held still saves them, and tells no one.
    events_ = std::make_shared<trelvin::testing::RecordingEvents>();
    services_ = std::make_shared<RenameServices>(manager_, events_, store_, phones_);
    // Removed so that finding the file afterwards proves a new save.
    fs::remove(file_);
    const auto zed = named("zed");
    ASSERT_TRUE(rename(zed, "yann"));
    EXPECT_TRUE(fs::exists(file_));
    EXPECT_EQ(name_of(*zed), "yann");
    EXPECT_TRUE(events_->sent().empty());
    EXPECT_EQ(phones_->changes.load(), 1);
}

TEST_F(TabRenames, TheManagerTabIsFoundByItsId) {
    put_store();
    // The manager's session is not added like the other tabs. It sits in a slot of its own, and
    // the rename has to look there for the id "m".
    auto boss = std::make_shared<sessions::Session>("m", sessions::TabState{});
    // Each write guard is a temporary that ends with its statement, so the session's state is
    // released before the slot is taken.
    run([&]() -> boost::asio::awaitable<void> {
        (co_await boss->state.write())->agent_name = "manager";
        *co_await manager_->manager_slot.write() = boss;
    }());
    ASSERT_TRUE(rename(boss, "boss"));
    EXPECT_EQ(name_of(*boss), "boss");
}

// Both renames leave the starting line together, each on its own thread of
// the runtime, so that their checks and changes truly overlap.
boost::asio::awaitable<Renamed> rename_together(std::atomic<int>& ready, tabs::TabServices& services,
                                                std::string id, std::string name) {
    // Each coroutine counts itself in and then spins without suspending, which holds its thread
    // until the other has arrived. That needs two runtime threads. After five seconds it goes on
    // alone, so a runtime with one thread slows the test down but does not hang it.
    ready.fetch_add(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ready.load() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    // The id and name are taken by value and live in the coroutine's frame. The counter and the
    // services are references, which the caller keeps alive by waiting for both futures.
    co_return co_await tabs::rename_tab_agent(services, std::move(id), std::move(name));
}

TEST_F(TabRenames, TwoTabsRacingForOneNameLeaveItToOne) {
    put_store();
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // A new name for each round, so that it is free at the start. After round 0 the winner is
        // called crew-0, and the loser keeps the name it had.
        const std::string name = "crew-" + std::to_string(round);
        std::atomic<int> ready{0};
        // Each rename gets its own strand. On a shared one they would run one after the other, and
        // the first would spin until its time ran out.
        auto first = boost::asio::co_spawn(runtime_.make_strand(),
                                           rename_together(ready, *services_, alice_->id, name),
                                           boost::asio::use_future);
        auto second =
            boost::asio::co_spawn(runtime_.make_strand(), rename_together(ready, *services_, bob_->id, name),
                                  boost::asio::use_future);
        // Waits for both renames before the round ends, because they refer to this round's
        // counter.
        const std::vector<Renamed> results = {first.get(), second.get()};
        int won = 0;
        for (const Renamed& r : results) {
            if (r)
                ++won;
            else
                EXPECT_TRUE(r.error() == "Another tab is already called " + name + "." ||
                            r.error() == name + " is already a name in the channels: pick another.")
                    << r.error();
        }
        // Two winners would mean that both checks passed before either change was made, and none
        // that the two renames refused each other.
        ASSERT_EQ(won, 1);
        // Looks at the tabs themselves, so a rename that reports a refusal but still changes the
        // name is caught too.
        ASSERT_FALSE(sessions::same_agent_name(name_of(*alice_), name_of(*bob_)));
    }
}

}  // namespace
