/*
 * Holds the readers and writers of the phone's stored records to exact results: accepted JSON
 * forms, the wording and place of each refusal, and the order of written keys. Texts go through a
 * shared helper that parses them and hands the root to one reader, which returns a record or an
 * error. Writers add to a `RecordWriter`, and their output is compared as text or read back. The
 * last tests check the approval and discussion entries in the same way.
 */
#include "phone/records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "approvals/request.hpp"
#include "json/reader.hpp"
#include "sessions/stored_records.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::phone;
using json::ordered_json;

// Runs a reader over parsed text, so refusals carry their place.
template <typename F>
auto read_text(std::string_view text, F reader, json::ReadOptions options = {}) {
    // The parsed document ends with this call, so a reader's result must not point into it.
    auto doc = json::read_document(text, options);
    // An `ASSERT_` macro returns without a value and cannot stand in a function that has a result,
    // hence `EXPECT_` here.
    EXPECT_TRUE(doc) << doc.error().message();
    return reader(doc->root());
}

// `write_push_prefs` adds a whole `"prefs":{...}` entry to an object that is already open, so the
// braces around it are the caller's task. `take` is called on a moved writer and must therefore
// come last.
std::string prefs_text(const PushPrefs& prefs) {
    json::RecordWriter out(false);
    out.open('{');
    write_push_prefs(out, prefs);
    out.close('}');
    return std::move(out).take().value();
}

TEST(PushPrefsReader, DefaultsObjectAndArrayForms) {
    // The positional values follow the field order: five switches, the detail, then `skip_at_mac`.
    // The array form in the JSON uses the same order, so moving a field would change what stored
    // arrays mean.
    PushPrefs all_off{false, false, false, false, false, NotificationDetail::Hidden, false};
    PushPrefs approval_off;
    approval_off.approval = false;
    PushPrefs full;
    full.detail = NotificationDetail::Full;
    full.skip_at_mac = false;
    struct Case {
        const char* text;
        PushPrefs want;
    };
    // A short array fills the rest from the defaults, so `[false]` only turns `approval` off. The
    // detail may be a plain text or an object with one key whose value is null. `"Approval":7`
    // passes although 7 is no boolean, because a name that does not match is skipped before its
    // value is looked at.
    const Case cases[] = {
        {"{}", PushPrefs{}},
        {"[]", PushPrefs{}},
        {"[false]", approval_off},
        {R"({"approval":false})", approval_off},
        {R"({"skip_at_mac":false,"detail":"full"})", full},
        {R"({"detail":{"full":null},"skip_at_mac":false})", full},
        {R"([false,false,false,false,false,"hidden",false])", all_off},
        // Other names are skipped whatever they hold; names match exactly.
        {R"({"sound":{"deep":[1,{"x":null}]},"Approval":7,"approval ":"no"})", PushPrefs{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = read_text(c.text, read_push_prefs);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, c.want);
    }
}

TEST(PushPrefsReader, RefusalsNameTheFaultAndItsPlace) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The place is the last character read when the fault shows. In `{"done":1}` that is the value
    // at column 9. For the array of eight it is the closing bracket at column 44, after all
    // elements were counted. A repeated field is refused at the end of its second name, before its
    // value is read.
    const Case cases[] = {
        {R"({"detail":"name"})",
         "unknown variant `name`, expected one of `names`, `full`, `hidden` at line 1 column 16"},
        {R"([true,true,true,true,true,"names",true,true])",
         "invalid length 8, expected fewer elements in array at line 1 column 44"},
        {R"({"done":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
        {"\"names\"", "invalid type: string \"names\", expected struct PushPrefs at line 1 column 7"},
        {"null", "invalid type: null, expected struct PushPrefs at line 1 column 4"},
        {"{\n\"done\":true,\n\"done\":false}", "duplicate field `done` at line 3 column 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // `KeepLast` lets the parser pass repeated names on, so that the reader's own check for
        // duplicates is what refuses them.
        auto got = read_text(c.text, read_push_prefs, {json::Duplicates::KeepLast});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), c.message);
    }
    // Read with repeats refused outright, the reader's own text holds.
    auto doc = json::read_document(R"({"done":true,"done":false})");
    // With the default options the parse itself fails and no reader runs, yet the wording is the
    // same.
    ASSERT_FALSE(doc);
    // `text()` is the bare reason; `message()` is the one that adds the line and column.
    EXPECT_EQ(doc.error().text(), "duplicate field `done`");
}

TEST(NotificationDetailReader, TextsAndSingleKeyObjects) {
    struct Case {
        const char* text;
        std::optional<NotificationDetail> want;
        const char* refusal;
    };
    // In the object form the key names the level and its value must be null. Two keys are refused
    // even when each would be valid alone, and the case of the letters counts.
    const Case cases[] = {
        {R"("names")", NotificationDetail::Names, ""},
        {R"("full")", NotificationDetail::Full, ""},
        {R"({"hidden":null})", NotificationDetail::Hidden, ""},
        {R"("Names")", std::nullopt, "unknown variant `Names`, expected one of `names`, `full`, `hidden`"},
        {R"({"hidden":1})", std::nullopt, "invalid type: integer `1`, expected unit"},
        {R"({"full":null,"hidden":null})", std::nullopt,
         "invalid value: map, expected map with a single key"},
        {"2", std::nullopt, "invalid type: integer `2`, expected string or map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = read_text(c.text, read_notification_detail);
        if (c.want) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.refusal);
        }
    }
}

TEST(MuteReaders, ListKeepsFileOrder) {
    // Mixes the accepted forms: objects, a two-element array, members in the other order and an
    // unknown member `why`. `until` is a word or an object with one key, and only `at` carries a
    // time.
    auto got = read_text(R"([{"tab":"a","until":{"at":5}},{"tab":"b","until":"finished"},)"
                         R"(["c",{"always":null}],{"until":"always","tab":"d","why":[1,2]}])",
                         read_mutes);
    ASSERT_TRUE(got) << got.error().message();
    // Kinds without a time are expected with 0 in its place.
    const std::vector<Mute> want = {
        {"a", {MuteUntil::Kind::At, 5}},
        {"b", {MuteUntil::Kind::Finished, 0}},
        {"c", {MuteUntil::Kind::Always, 0}},
        {"d", {MuteUntil::Kind::Always, 0}},
    };
    EXPECT_EQ(*got, want);
    auto empty = read_text("[]", read_mutes);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(MuteReaders, RefusedMutesAndTimes) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Scalars are placed at their last character, but a refused object is placed just before its
    // opening brace: column 0 when it is the whole text, column 20 for the `until` with two keys.
    // An array that is too short and one that is too long get different wording. The bare word
    // `at` is refused because it needs its time, and -1 and 1.5 fail for different reasons, value
    // and type.
    const Case cases[] = {
        {R"([{"tab":"a"}])", "missing field `until` at line 1 column 12"},
        {R"([{"until":"always"}])", "missing field `tab` at line 1 column 19"},
        {R"([["a"]])", "invalid length 1, expected struct Mute with 2 elements at line 1 column 6"},
        {R"([["a","always",1]])", "invalid length 3, expected fewer elements in array at line 1 column 17"},
        {R"([{"tab":7,"until":"always"}])",
         "invalid type: integer `7`, expected a string at line 1 column 9"},
        {R"({"tab":"a","until":"always"})", "invalid type: map, expected a sequence at line 1 column 0"},
        {R"([{"tab":"a","until":"at"}])",
         "invalid type: unit variant, expected newtype variant at line 1 column 24"},
        {R"([{"tab":"a","until":{"at":-1}}])",
         "invalid value: integer `-1`, expected u64 at line 1 column 28"},
        {R"([{"tab":"a","until":{"at":1.5}}])",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 29"},
        {R"([{"tab":"a","until":{"at":null}}])", "invalid type: null, expected u64 at line 1 column 30"},
        {R"([{"tab":"a","until":{"finished":1}}])",
         "invalid type: integer `1`, expected unit at line 1 column 33"},
        {R"([{"tab":"a","until":{"at":1,"always":null}}])",
         "invalid value: map, expected map with a single key at line 1 column 20"},
        {R"([{"tab":"a","until":"never"}])",
         "unknown variant `never`, expected one of `at`, `finished`, `always` at line 1 column 27"},
        {R"([{"tab":"a","until":5}])",
         "invalid type: integer `5`, expected string or map at line 1 column 21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = read_text(c.text, read_mutes);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), c.message);
    }
}

TEST(PushSubscriptionReader, RequiredMembersAndTheOptionalDead) {
    auto plain = read_text(R"({"endpoint":"https://push.example/x","p256dh":"BPk","auth":"q7","created":17,)"
                           R"("expirationTime":null,"keys":{"p256dh":"other"}})",
                           read_push_subscription);
    ASSERT_TRUE(plain) << plain.error().message();
    // The inner `p256dh` under `keys` must not replace the outer one. `keys` is an unknown member
    // here and is skipped whole, as is `expirationTime`.
    EXPECT_EQ(*plain, (PushSubscription{"https://push.example/x", "BPk", "q7", 17, std::nullopt}));

    // The array form gives the members in field order. The time is the largest 64-bit unsigned
    // value, 2^64 - 1, which a reader going through a double would round.
    auto dead = read_text(R"(["e","k","a",18446744073709551615,"410 Gone"])", read_push_subscription);
    ASSERT_TRUE(dead) << dead.error().message();
    EXPECT_EQ(*dead, (PushSubscription{"e", "k", "a", 18446744073709551615u, "410 Gone"}));

    auto nulled = read_text(R"({"endpoint":"e","p256dh":"k","auth":"a","created":1,"dead":null})",
                            read_push_subscription);
    ASSERT_TRUE(nulled);
    // A null `dead` reads the same as one that is absent.
    EXPECT_EQ(nulled->dead, std::nullopt);

    struct Case {
        const char* text;
        const char* message;
    };
    // Unlike the push preferences, a short array is refused here, since the members before `dead`
    // have no defaults to fall back on. A missing member is reported at the closing brace, once it
    // is certain that it will not come.
    const Case cases[] = {
        {R"({"endpoint":"e","p256dh":"k","auth":"a"})", "missing field `created` at line 1 column 40"},
        {R"({"p256dh":"k","auth":"a","created":1})", "missing field `endpoint` at line 1 column 37"},
        {R"(["e","k","a"])",
         "invalid length 3, expected struct PushSubscription with 5 elements at line 1 column 13"},
        {R"(["e","k","a",1,null,0])",
         "invalid length 6, expected fewer elements in array at line 1 column 22"},
        {R"({"endpoint":"e","p256dh":"k","auth":"a","created":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 52"},
        {R"({"endpoint":"e","p256dh":"k","auth":"a","created":1,"dead":true})",
         "invalid type: boolean `true`, expected a string at line 1 column 63"},
        {R"({"endpoint":"e","endpoint":"f","p256dh":"k","auth":"a","created":1})",
         "duplicate field `endpoint` at line 1 column 26"},
        {"true", "invalid type: boolean `true`, expected struct PushSubscription at line 1 column 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = read_text(c.text, read_push_subscription, {json::Duplicates::KeepLast});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), c.message);
    }
    // An unknown member repeated is skipped like any other.
    auto repeated = read_text(R"({"endpoint":"e","p256dh":"k","auth":"a","created":1,"x":1,"x":[2]})",
                              read_push_subscription, {json::Duplicates::KeepLast});
    // Only members the record knows may not repeat. The two values of `x` even differ in type, and
    // neither is examined.
    EXPECT_TRUE(repeated) << repeated.error().message();
}

TEST(PushPrefsField, NamesItsMembersOnly) {
    EXPECT_EQ(push_prefs_field("approval"), PushPrefsField::Approval);
    EXPECT_EQ(push_prefs_field("needs_you"), PushPrefsField::NeedsYou);
    EXPECT_EQ(push_prefs_field("detail"), PushPrefsField::Detail);
    EXPECT_EQ(push_prefs_field("skip_at_mac"), PushPrefsField::SkipAtMac);
    // The match is exact, with no folding of case or trimming. `prefs` is the name of the whole
    // entry and `dead` belongs to a subscription, so neither is a field of the preferences.
    for (const char* other : {"", "Approval", "needs-you", "prefs", "dead", "approval "})
        EXPECT_EQ(push_prefs_field(other), std::nullopt) << other;
}

TEST(PushPrefsWriter, KeysInOrderCompactAndReadBack) {
    // The defaults are written out in full, so a stored record does not depend on what the
    // defaults are when it is read later.
    EXPECT_EQ(prefs_text(PushPrefs{}),
              R"({"prefs":{"approval":true,"question":true,"needs_you":true,"failed":true,"done":true,)"
              R"("detail":"names","skip_at_mac":true}})");

    // After another entry it takes a comma; it reads back equal.
    PushPrefs mixed{true, false, true, false, true, NotificationDetail::Hidden, false};
    json::RecordWriter out(false);
    out.open('{');
    out.key("id").text("p1");
    // The writer puts the comma after `id` by itself; the function need not know whether its entry
    // is the first.
    write_push_prefs(out, mixed);
    out.close('}');
    const std::string text = std::move(out).take().value();
    EXPECT_EQ(text, R"({"id":"p1","prefs":{"approval":true,"question":false,"needs_you":true,"failed":false,)"
                    R"("done":true,"detail":"hidden","skip_at_mac":false}})");
    auto doc = json::read_document(text);
    ASSERT_TRUE(doc);
    // `read_push_prefs` takes the inner object and not the entry around it, so the loop first
    // finds the value under `prefs`.
    for (auto [key, value] : doc->root().members()) {
        if (key != "prefs") continue;
        auto back = read_push_prefs(value);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, mixed);
    }
}

TEST(PushDetailWriters, EveryLevelSpelledAlikeByAllWriters) {
    const std::pair<NotificationDetail, const char*> levels[] = {
        {NotificationDetail::Names, "names"},
        {NotificationDetail::Full, "full"},
        {NotificationDetail::Hidden, "hidden"},
    };
    // Each level goes through the three ways of writing it and then back through the reader. A new
    // level needs a row here, or a word that differs between writers would go unseen.
    for (const auto& [level, word] : levels) {
        SCOPED_TRACE(word);
        PushPrefs prefs;
        prefs.detail = level;
        EXPECT_NE(prefs_text(prefs).find(std::string(R"("detail":")") + word + "\""), std::string::npos);

        json::RecordWriter out(false);
        out.open('{');
        out.key("kind").text("approval");
        // Adds only the `detail` entry to the open object, in contrast to the preferences writer,
        // which nests it under `prefs`.
        write_push_detail(out, level);
        out.close('}');
        EXPECT_EQ(std::move(out).take().value(),
                  std::string(R"({"kind":"approval","detail":")") + word + "\"}");

        ordered_json value = {{"kind", "approval"}};
        // Changes the JSON value in place. The dump can be compared as text because `ordered_json`
        // keeps insertion order; a sorted object would put `detail` before `kind`.
        value_field_detail(value, level);
        EXPECT_EQ(value.dump(), std::string(R"({"kind":"approval","detail":")") + word + "\"}");

        const ordered_json text = word;
        // Here the node wraps a JSON value in memory and not parsed text, so the same reader has
        // to serve both sources.
        auto back = read_notification_detail(json::Node(text));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, level);
    }
}

// The approval and discussion entries a phone's answers carry, from the
// writers they share with the desktop.
TEST(PhoneAnswerEntries, PreviewWithoutRowsAndEveryDecisionWord) {
    using namespace app::approvals;
    ApprovalRequest r;
    r.id = "ap_1";
    // Empty row lists must still be written as `[]`, and the absent last value as null, so that
    // the phone finds each key in place.
    r.preview = db::WritePreview{{"id", "name"}, {}, {}, false, false, std::nullopt};
    EXPECT_EQ(request_json(r)["preview"].dump(),
              R"({"columns":["id","name"],"before":[],"after":[],"truncated":false,"not_run":null})");

    const std::pair<DecisionLevel, const char*> levels[] = {{DecisionLevel::Routine, "routine"},
                                                            {DecisionLevel::Careful, "careful"},
                                                            {DecisionLevel::Critical, "critical"}};
    const std::pair<DecisionReach, const char*> reaches[] = {{DecisionReach::Worktree, "worktree"},
                                                             {DecisionReach::Machine, "machine"},
                                                             {DecisionReach::Unknown, "unknown"},
                                                             {DecisionReach::Outside, "outside"}};
    const std::pair<DecisionUndo, const char*> undos[] = {{DecisionUndo::Nothing, "nothing"},
                                                          {DecisionUndo::Instant, "instant"},
                                                          {DecisionUndo::Effort, "effort"},
                                                          {DecisionUndo::Unknown, "unknown"},
                                                          {DecisionUndo::None, "none"}};
    // Five rounds suffice for the longest list, and the shorter ones wrap round. At i = 3 the row
    // is routine, outside, effort or its neighbour by index, and by i = 4 each word of the three
    // lists has been used.
    for (std::size_t i = 0; i < 5; ++i) {
        Decision d{"Deletes", levels[i % 3].first, reaches[i % 4].first, undos[i].first, {"t"}, {"w1", "w2"}};
        const ordered_json want = {{"verb", "Deletes"},
                                   {"level", levels[i % 3].second},
                                   {"reach", reaches[i % 4].second},
                                   {"undo", undos[i].second},
                                   {"touches", {"t"}},
                                   {"will", {"w1", "w2"}}};
        // Comparing dumps of ordered values makes the order of the keys part of what is checked,
        // which comparing single members would not.
        EXPECT_EQ(write_call_decision(d).dump(), want.dump());
    }
}

TEST(PhoneAnswerEntries, TurnsWithEveryKindAndReplies) {
    using app::sessions::TurnKind;
    const std::pair<TurnKind, const char*> kinds[] = {
        {TurnKind::Say, "say"},           {TurnKind::Proposal, "proposal"}, {TurnKind::Agree, "agree"},
        {TurnKind::Question, "question"}, {TurnKind::Owner, "owner"},       {TurnKind::Person, "person"},
        {TurnKind::Skipped, "skipped"},   {TurnKind::Note, "note"},
    };
    std::vector<app::sessions::Turn> turns;
    std::string want = "[";
    // Turn numbers start at 1 while the table starts at 0, hence `n - 1`. The bound is the number
    // of kinds and must grow with the table.
    for (std::uint32_t n = 1; n <= 8; ++n) {
        // Only turn 5 answers another one, turn 3, so both a number and a null are seen under
        // `reply_to`.
        std::optional<std::uint32_t> reply = n == 5 ? std::optional<std::uint32_t>(3) : std::nullopt;
        turns.push_back({n, "a", "m", -2, kinds[n - 1].first, "t", reply});
        if (n > 1) want += ",";
        // The expected text is put together by hand, so key order and commas are checked
        // literally. The time of -2 shows that a negative one is written as it is.
        want += R"({"n":)" + std::to_string(n) + R"(,"who":"a","model":"m","at":-2,"kind":")" +
                kinds[n - 1].second + R"(","text":"t","reply_to":)" + (reply ? "3" : "null") + "}";
    }
    want += "]";
    json::RecordWriter out(false);
    // Writes the surrounding brackets itself, so the caller opens nothing first.
    app::sessions::write_discussion_turns(out, turns);
    EXPECT_EQ(std::move(out).take().value(), want);
}

}  // namespace
