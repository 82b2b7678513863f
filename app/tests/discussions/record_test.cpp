// The discussion record: the reader of both stored forms and its refusals,
// the writer's exact forms, the round arithmetic, and discussions.json
// loaded, saved 0600 and set aside when it cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "discussions/record.hpp"
#include "discussions/store.hpp"
#include "testing/async_run.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::app::discussions {
namespace {

namespace fs = std::filesystem;

// Turn 2 answers turn 1, while turn 1 carries an explicit null, so one list covers both forms of
// reply_to. The dot in the model name is outside ASCII.
const std::string kTurns =
    R"([{"n":1,"who":"a","model":"claude · opus","at":11,"kind":"proposal","text":"ship it","reply_to":null},)"
    R"({"n":2,"who":"b","model":"","at":12,"kind":"agree","text":"","reply_to":1}])";

// The 21 values in order, as an object's values.
std::vector<std::pair<std::string, std::string>> fields() {
    // The order is part of the data: as_array drops the names, so a pair moved here would put its
    // value in another field of the array form. Values are raw JSON text, which is why strings
    // bring their own quotes and numbers do not.
    return {{"id", R"("d3")"},
            {"topic", R"("Which db?")"},
            {"brief", R"("Small team")"},
            {"owner", R"("lead")"},
            {"participants", R"(["a","b"])"},
            {"max_rounds", "2"},
            {"state", R"("stalled")"},
            {"floor", "1"},
            {"turns", kTurns},
            {"proposal", "1"},
            {"agreed", R"(["b"])"},
            {"seen", R"({"a":1,"b":2})"},
            {"nudged", "true"},
            {"picked_up", "false"},
            {"asked", "true"},
            {"skips", "1"},
            {"epoch", "4"},
            {"why", R"("nobody is speaking")"},
            {"conclusion", R"({"text":"x","positions":[["a","ship it"]]})"},
            {"started_at", "100"},
            {"ended_at", "null"}};
}

// Writes the pairs in list order and does not look for repeated names, so a pair pushed on top of
// fields() simply becomes one more key.
std::string as_object(const std::vector<std::pair<std::string, std::string>>& f) {
    std::string out = "{";
    for (std::size_t i = 0; i < f.size(); ++i)
        out += (i ? "," : "") + ("\"" + f[i].first + "\":" + f[i].second);
    return out + "}";
}
// Position alone tells the values apart here, so the array is exactly as long as the list of
// pairs.
std::string as_array(const std::vector<std::pair<std::string, std::string>>& f) {
    std::string out = "[";
    for (std::size_t i = 0; i < f.size(); ++i) out += (i ? "," : "") + f[i].second;
    return out + "]";
}
// Replaces a value in place in a fresh copy, so the result suits both stored forms. A key that is
// not in the list changes nothing, and the test would then run on the plain record without
// noticing.
std::vector<std::pair<std::string, std::string>> with(std::string key, std::string value) {
    auto f = fields();
    for (auto& [k, v] : f)
        if (k == key) v = value;
    return f;
}
// Fits the object form only: in an array, dropping a pair from the middle would shift the values
// after it into the wrong fields.
std::vector<std::pair<std::string, std::string>> without(std::vector<std::string> keys) {
    auto f = fields();
    std::erase_if(f, [&](const auto& kv) { return std::ranges::find(keys, kv.first) != keys.end(); });
    return f;
}

// KeepLast concerns names that are data, such as those in `seen`. A record field given twice is
// still refused under this setting, as the "id twice" case below expects.
json::ReadResult<Discussion> read(const std::string& text) {
    return json::from_text<Discussion>(text, {json::Duplicates::KeepLast});
}

TEST(DiscussionReader, ObjectAndArrayFormsReadAlike) {
    auto object = read(as_object(fields()));
    ASSERT_TRUE(object) << object.error().message();
    auto array = read(as_array(fields()));
    ASSERT_TRUE(array) << array.error().message();
    // Compares the whole records, so fields not looked at one by one below are covered too.
    EXPECT_EQ(*object, *array);
    // Equality alone would also hold if both forms were misread in the same way, so a few values
    // are checked against what fields() says.
    EXPECT_EQ(object->id, "d3");
    EXPECT_EQ(object->state, DiscussionState::Stalled);
    EXPECT_EQ(object->turns.size(), 2u);
    EXPECT_EQ(object->turns[1].reply_to, 1u);
    EXPECT_EQ(object->seen.at("b"), 2u);
    ASSERT_TRUE(object->conclusion);
    EXPECT_EQ(object->conclusion->positions.at(0).second, "ship it");
    EXPECT_EQ(object->ended_at, std::nullopt);

    // Extra keys, also inside a turn, are skipped with their values.
    auto extra = fields();
    // The value nests an array in an object, so a skip that stopped at the first closing bracket
    // would leave the rest behind and spoil the read. The object form takes this 22nd key, while
    // the array form refuses a 22nd value.
    extra.push_back({"colour", R"({"deep":[1,2]})"});
    auto read_extra = read(as_object(extra));
    ASSERT_TRUE(read_extra);
    EXPECT_EQ(*read_extra, *object);
}

TEST(DiscussionReader, OptionalFieldsMissingOrNullAreNone) {
    // These five are the fields that may be absent. `seen`, by contrast, is refused both when
    // missing and when null, as the next test shows.
    const std::vector<std::string> optional = {"brief", "proposal", "why", "conclusion", "ended_at"};
    auto nulls = fields();
    for (auto& [k, v] : nulls)
        if (std::ranges::find(optional, k) != optional.end()) v = "null";
    // Three texts: the keys left out, the keys null in an object, and null in an array. There is
    // no fourth, because an array cannot leave out a value from its middle.
    for (const std::string& text : {as_object(without(optional)), as_object(nulls), as_array(nulls)}) {
        auto d = read(text);
        ASSERT_TRUE(d) << text << "\n" << d.error().message();
        EXPECT_EQ(d->brief, std::nullopt);
        EXPECT_EQ(d->proposal, std::nullopt);
        EXPECT_EQ(d->why, std::nullopt);
        EXPECT_EQ(d->conclusion, std::nullopt);
        EXPECT_EQ(d->ended_at, std::nullopt);
    }
}

TEST(DiscussionReader, RefusesWhatTheStoredFormDoesNotAllow) {
    // `text` is a complete stored record, so a case may break its outer shape as well as one
    // value.
    struct Case {
        std::string name;
        std::string text;
        std::string error;  // the start of the reader's message
    };
    // The value dropped is ended_at, which an object may leave out. The array is still refused, so
    // its length is fixed at 21 whatever the missing field is.
    auto twenty = fields();
    twenty.pop_back();
    auto twenty_two = fields();
    twenty_two.push_back({"x", "null"});
    // Some cases need a closer look. max_rounds 300 is refused by the reader, while 200 is read
    // and only lowered when the file is loaded. In "id twice", substr(1) cuts the opening brace
    // off the full object, so an id is put in front of the one it already has. The three-string
    // position is refused because a position is a pair of name and text.
    const std::vector<Case> cases = {
        {"state closed", as_object(with("state", R"("closed")")), "unknown variant `closed`"},
        {"max_rounds 300", as_object(with("max_rounds", "300")), "invalid value"},
        {"skips -1", as_object(with("skips", "-1")), "invalid value"},
        {"three-string position", as_object(with("conclusion", R"({"text":"","positions":[["a","b","c"]]})")),
         "invalid length 3"},
        {"no seen", as_object(without({"seen"})), "missing field `seen`"},
        {"null seen", as_object(with("seen", "null")), "invalid type: null"},
        {"turn kind",
         as_object(with("turns", R"([{"n":1,"who":"a","model":"","at":1,"kind":"shout","text":""}])")),
         "unknown variant `shout`"},
        {"id twice", R"({"id":"d1",)" + as_object(fields()).substr(1), "duplicate field `id`"},
        {"20 values", as_array(twenty), "invalid length 20"},
        {"22 values", as_array(twenty_two), "invalid length 22"},
        {"epoch fraction", as_object(with("epoch", "1.5")), "invalid type"},
    };
    for (const Case& c : cases) {
        auto d = read(c.text);
        // Stops at the first text that was wrongly accepted, since there is then no error to take
        // a message from.
        ASSERT_FALSE(d) << c.name;
        EXPECT_TRUE(d.error().message().starts_with(c.error)) << c.name << ": " << d.error().message();
    }
}

TEST(DiscussionReader, SeenKeepsTheLastOfARepeatedName) {
    // The names in `seen` are participants, not record fields, so a repeat is no error: 1 and then
    // 7 for "a" leaves one entry holding 7.
    auto d = read(as_object(with("seen", R"({"a":1,"a":7})")));
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->seen, (std::map<std::string, std::uint32_t>{{"a", 7}}));
}

// Sets a few fields and leaves the others at the defaults of the type, which the compact text in
// the next test spells out: state open, floor 0, epoch 0. It does not go through new_discussion,
// whose record starts at epoch 1.
Discussion sample() {
    Discussion d;
    d.id = "d1";
    d.topic = "Tabs or spaces";
    d.owner = "lead";
    d.participants = {"a", "b"};
    d.max_rounds = 2;
    d.started_at = 100;
    return d;
}

TEST(DiscussionWriter, CompactAndIndentedForms) {
    Discussion d = sample();
    // The names come in the same order as in fields(), and absent values are written as null
    // rather than left out.
    EXPECT_EQ(discussion_json_text(d),
              R"({"id":"d1","topic":"Tabs or spaces","brief":null,"owner":"lead","participants":["a","b"],)"
              R"("max_rounds":2,"state":"open","floor":0,"turns":[],"proposal":null,"agreed":[],"seen":{},)"
              R"("nudged":false,"picked_up":false,"asked":false,"skips":0,"epoch":0,"why":null,)"
              R"("conclusion":null,"started_at":100,"ended_at":null})");

    // The text is trimmed on the way in, so "tabs" is what gets stored. Pushing a turn of kind
    // Proposal does not make it the standing proposal: `proposal` is still null in the text
    // expected below.
    push_turn(d, "a", "claude", TurnKind::Proposal, "  tabs\n", std::nullopt, 101);
    d.state = DiscussionState::NoAgreement;
    d.seen["a"] = 1;
    d.conclusion = Conclusion{"tabs", {{"a", "tabs"}}};
    d.ended_at = 102;
    // Two spaces a level, with no line break after the last bracket. Empty lists stay on one line,
    // and a position is written as an array of two strings, not as an object.
    EXPECT_EQ(discussions_file_text({d}), R"([
  {
    "id": "d1",
    "topic": "Tabs or spaces",
    "brief": null,
    "owner": "lead",
    "participants": [
      "a",
      "b"
    ],
    "max_rounds": 2,
    "state": "no_agreement",
    "floor": 0,
    "turns": [
      {
        "n": 1,
        "who": "a",
        "model": "claude",
        "at": 101,
        "kind": "proposal",
        "text": "tabs",
        "reply_to": null
      }
    ],
    "proposal": null,
    "agreed": [],
    "seen": {
      "a": 1
    },
    "nudged": false,
    "picked_up": false,
    "asked": false,
    "skips": 0,
    "epoch": 0,
    "why": null,
    "conclusion": {
      "text": "tabs",
      "positions": [
        [
          "a",
          "tabs"
        ]
      ]
    },
    "started_at": 100,
    "ended_at": 102
  }
])");
    EXPECT_EQ(discussions_file_text({}), "[]");
    // What is written reads back the same.
    auto back = json::from_text<std::vector<Discussion>>(discussions_file_text({d, sample()}));
    // One record has a turn, a conclusion and an end time, the other has nulls and empty lists, so
    // both shapes make the round trip.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (std::vector<Discussion>{d, sample()}));
}

TEST(DiscussionRecord, PushTurnTrimsAndDropsAReplyToThatNamesNoEarlierTurn) {
    Discussion d = sample();
    struct Case {
        std::optional<std::uint32_t> reply_to;
        std::optional<std::uint32_t> kept;
    };
    // Turns 1..4: 0 and the turn's own number or later are dropped.
    const std::vector<Case> cases = {{0, std::nullopt}, {1, 1}, {3, std::nullopt}, {9, std::nullopt}};
    // One record takes the cases in turn, so their order matters. {1, 1} is kept because it is
    // turn 2 by then; put first, the same reply would name its own turn and be dropped.
    for (const Case& c : cases) {
        // U+3000 is a space outside ASCII, so trimming has to know Unicode white space and not
        // just blanks and line breaks.
        const auto n = push_turn(d, "a", "", TurnKind::Say, " x \u3000", c.reply_to, 1);
        EXPECT_EQ(d.turns.back().reply_to, c.kept) << n;
        EXPECT_EQ(d.turns.back().text, "x");
    }
    // Invalid UTF-8 is made valid, so the writer never refuses the record.
    push_turn(d, "a", "", TurnKind::Say, "bad \xff byte", std::nullopt, 1);
    EXPECT_EQ(d.turns.back().text, "bad \uFFFD byte");
    EXPECT_NE(discussion_json_text(d), "null");
}

TEST(DiscussionRecord, RoundArithmetic) {
    // 3 participants, 2 rounds: the round after S speaking turns, whether
    // it is final, exhausted, and the rounds reported at the end.
    struct Case {
        int speaking;
        int others;  // question, owner and person turns never count
        // Speaking turns divided by participants, rounded down, plus one: 4 turns by 3
        // participants give 4 / 3 + 1 = 2. After 6 turns it reads 3, one past the limit of 2.
        std::size_t round;
        // True from the last allowed round on, so it stays true once the rounds have run out.
        bool final_round;
        // Needs 3 x 2 = 6 speaking turns; 5 still leave one to come.
        bool exhausted;
        // Counts rounds begun by a spoken turn, and at least 1: 3 turns report 1 although round 2
        // is already in progress, and the 4th turn makes it 2.
        std::size_t reported;
    };
    const std::vector<Case> cases = {
        {0, 2, 1, false, false, 1}, {2, 1, 1, false, false, 1}, {3, 0, 2, true, false, 1},
        {4, 3, 2, true, false, 2},  {5, 0, 2, true, false, 2},  {6, 1, 3, true, true, 2},
    };
    for (const Case& c : cases) {
        Discussion d = sample();
        d.participants = {"a", "b", "c"};
        // Say and Skipped alternate, so skipped turns are shown to use up a round like spoken
        // ones. All are by "a": the arithmetic counts turns, not who took them.
        for (int i = 0; i < c.speaking; ++i)
            push_turn(d, "a", "", i % 2 ? TurnKind::Skipped : TurnKind::Say, "x", std::nullopt, 1);
        const TurnKind silent[] = {TurnKind::Question, TurnKind::Owner, TurnKind::Person};
        // With 3 others each silent kind comes up once; the case of 4 speaking turns would reach 7
        // if they counted.
        for (int i = 0; i < c.others; ++i) push_turn(d, "lead", "", silent[i % 3], "x", std::nullopt, 1);
        SCOPED_TRACE(c.speaking);
        EXPECT_EQ(round_in_progress(d), c.round);
        EXPECT_EQ(is_final_round(d), c.final_round);
        EXPECT_EQ(rounds_exhausted(d), c.exhausted);
        EXPECT_EQ(rounds_reported(d), c.reported);
    }
}

// Matches on the start of the name because what follows differs from copy to copy.
// discussions.json itself lacks the suffix and is not counted.
int set_aside_count(const fs::path& dir) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("discussions.json.unreadable-")) ++n;
    return n;
}

TEST(DiscussionsFile, LoadsSavesPrivatelyAndSetsADamagedFileAside) {
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / "discussions.json";
    // The file does not exist yet, and that gives an empty list rather than a failure.
    EXPECT_TRUE(load_discussions(file)->list.empty());

    // The stream is a temporary, closed at the end of this statement, so the load on the next line
    // finds the whole text on disk. The list mixes one object with one array, as each record is
    // read in its own form.
    std::ofstream(file) << "[" << as_object(fields()) << "," << as_array(with("id", R"("d1")")) << "]";
    auto loaded = load_discussions(file);
    ASSERT_EQ(loaded->list.size(), 2u);
    EXPECT_EQ(loaded->list[0].id, "d3");
    EXPECT_EQ(loaded->list[1].id, "d1");

    async::Runtime runtime{1, 1};
    // The coroutine reaches its captures through the lambda object, which lives until this
    // statement ends. That is long enough because finish returns after the coroutine is done.
    trelvin::testing::finish(runtime, [&]() -> boost::asio::awaitable<void> {
        // The guard is held until the coroutine ends, so the list stays locked for the whole save.
        auto guard = co_await loaded->lock.lock();
        co_await save_discussions(runtime, *loaded);
    }());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions: read and write for the
    // owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(trelvin::testing::slurp(file), discussions_file_text(loaded->list));

    // A bad record is left out, the others kept, and a copy of the file as
    // it was kept beside; a file that is no list is set aside whole.
    std::ofstream(file, std::ios::trunc)
        << "[" << as_object(fields()) << "," << as_object(without({"seen"})) << "]";
    auto kept = load_discussions(file);
    ASSERT_EQ(kept->list.size(), 1u);
    EXPECT_EQ(kept->list[0].id, "d3");
    EXPECT_EQ(set_aside_count(dir.path()), 1);
    EXPECT_TRUE(fs::exists(file));
    // Valid JSON, but an object where a list is expected, so there are no records to pick out and
    // keep.
    std::ofstream(file, std::ios::trunc) << as_object(fields());
    EXPECT_TRUE(load_discussions(file)->list.empty());
    // The count goes from 1 to 2, so the second file set aside did not overwrite the first.
    EXPECT_EQ(set_aside_count(dir.path()), 2);
    EXPECT_FALSE(fs::exists(file));
}

// Odd values the rules never make, each loaded from the file: the start
// neither crashes nor trusts them, says so in one line, and keeps the rest.
TEST(DiscussionsFile, OddStoredValuesAreRepairedAtLoad) {
    struct Case {
        std::string name;
        // What goes into the file; the members below are what the loaded record must hold.
        std::vector<std::pair<std::string, std::string>> fields;
        DiscussionState state;
        std::vector<std::string> participants;
        std::uint64_t floor;
        std::uint8_t max_rounds;
    };
    // The stored record is stalled with floor 1 and two participants. Fewer than two participants
    // stop it and reset the floor. A floor past the end goes back to 0 and is not cut to the last
    // index: 7 with two names gives 0, not 1. Rounds are brought to the nearest limit, and a
    // repeated name is dropped while the floor stays at 1.
    const std::vector<Case> cases = {
        {"as stored", with("state", R"("open")"), DiscussionState::Open, {"a", "b"}, 1, 2},
        {"empty list, open",
         [] {
             // with() changes a single key, so the second change is made by hand in a lambda
             // called on the spot.
             auto f = with("state", R"("open")");
             for (auto& [k, v] : f)
                 if (k == "participants") v = "[]";
             return f;
         }(),
         DiscussionState::Stopped,
         {},
         0,
         2},
        {"one participant", with("participants", R"(["a"])"), DiscussionState::Stopped, {"a"}, 0, 2},
        {"a name twice",
         with("participants", R"(["a","a","b"])"),
         DiscussionState::Stalled,
         {"a", "b"},
         1,
         2},
        {"floor beyond", with("floor", "7"), DiscussionState::Stalled, {"a", "b"}, 0, 2},
        {"huge floor", with("floor", "18446744073709551615"), DiscussionState::Stalled, {"a", "b"}, 0, 2},
        {"no rounds", with("max_rounds", "0"), DiscussionState::Stalled, {"a", "b"}, 1, 1},
        {"too many rounds", with("max_rounds", "200"), DiscussionState::Stalled, {"a", "b"}, 1, kMaxRounds},
    };
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / "discussions.json";
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::trunc)
            << "[" << as_object(c.fields) << "," << as_object(with("id", R"("d1")")) << "]";
        ::testing::internal::CaptureStderr();
        auto loaded = load_discussions(file);
        // Ends the capture before the ASSERT below, which could otherwise leave the test with
        // stderr still redirected.
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(loaded->list.size(), 2u) << c.name;
        const Discussion& d = loaded->list[0];
        EXPECT_EQ(d.state, c.state) << c.name;
        EXPECT_EQ(d.participants, c.participants) << c.name;
        EXPECT_EQ(d.floor, c.floor) << c.name;
        EXPECT_EQ(d.max_rounds, c.max_rounds) << c.name;
        // What reads the floor holds whatever the list.
        EXPECT_EQ(floor_holder(d), c.participants.empty() ? "" : c.participants[c.floor]) << c.name;
        // The sound record beside the odd one must come out just as the reader alone gives it.
        EXPECT_EQ(loaded->list[1], read(as_object(with("id", R"("d1")"))).value()) << c.name;
        const bool odd = c.name != "as stored";
        // One line for a record, however much was repaired: with one participant both the state
        // and the floor change, and a single warning is expected.
        EXPECT_EQ(std::ranges::count(err, '\n'), odd ? 1 : 0) << c.name << ": " << err;
        if (odd) EXPECT_TRUE(err.starts_with("warning: " + file.string() + ": discussion d3 ")) << err;
    }

    // A repeated id names one discussion: the first is kept.
    std::ofstream(file, std::ios::trunc)
        << "[" << as_object(fields()) << "," << as_object(with("topic", R"("again")")) << "]";
    ::testing::internal::CaptureStderr();
    // The two records share the id d3 and differ in topic, so the topic tells which one was kept.
    auto loaded = load_discussions(file);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("a second discussion d3 was left out"),
              std::string::npos);
    ASSERT_EQ(loaded->list.size(), 1u);
    EXPECT_EQ(loaded->list[0].topic, "Which db?");
}

}  // namespace
}  // namespace trelvin::app::discussions
