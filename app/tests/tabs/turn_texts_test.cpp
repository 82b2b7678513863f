// The sentences and figures a turn works out on its own: cap refusals, the
// no-answer notice, the caps file read strictly, and usage priced.
#include <gtest/gtest.h>

#include "tabs/spend_caps.hpp"
#include "tabs/turn.hpp"
#include "tabs/turn_accounting.hpp"

namespace trelvin::app::tabs {
namespace {

TEST(TurnTexts, CapRefusalsNameTheCapThatWasReached) {
    EXPECT_EQ(cap_refusal(10, 5.10, 0, 5.0),
              "Not sent: This tab has used $5.10 today, over your $5.00 cap (list-price estimate).");
    EXPECT_EQ(cap_refusal(250000, 0, 200000, 0),
              "Not sent: This tab has used 250000 tokens today, over your 200000 token cap.");
    // Both caps set, only the token cap met: the token wording.
    EXPECT_EQ(cap_refusal(1200, 0.5, 1000, 2.0),
              "Not sent: This tab has used 1200 tokens today, over your 1000 token cap.");
}

TEST(TurnTexts, NoAnswerNoticeOnlyWithoutTextAndTools) {
    EXPECT_EQ(
        no_answer_notice("claude", "end_turn", " \n", 0),
        "claude ended its turn without an answer or a tool call (stop reason: end_turn). It may be out of "
        "quota, signed out, or unable to reach its model.");
    EXPECT_EQ(no_answer_notice("claude", "end_turn", "hi", 0), std::nullopt);
    EXPECT_EQ(no_answer_notice("claude", "end_turn", "", 1), std::nullopt);
}

TEST(TurnTexts, CapsFileReadStrictlyWithItsDefaults) {
    const sessions::Caps defaults;
    struct Case {
        const char* text;
        sessions::Caps caps;
    };
    sessions::Caps tab_only;
    tab_only.tab.tokens = 1000;
    sessions::Caps open_schedule;
    open_schedule.scheduled = {};
    sessions::Caps later_space;
    later_space.spaces["ops"].tokens = 2;
    const Case cases[] = {
        {"", defaults},
        {R"({"tab":{"tokens":1000}})", tab_only},
        {R"({"scheduled":{}})", open_schedule},
        {R"({"tab":{"tokens":1.5}})", defaults},
        {R"({"tab":{"tokens":-3}})", defaults},
        {R"({"tab":{"tokens":1000},})", defaults},
        {R"({"tab":{"tokens":1000},"tab":{}})", defaults},
        {R"({"tab":{"tokens":1000},"later":[1]})", tab_only},
        // A space named twice keeps its later cap; a field given twice
        // anywhere else makes the file invalid.
        {R"({"spaces":{"ops":{"tokens":1},"ops":{"tokens":2}}})", later_space},
        {R"({"spaces":{"ops":{"tokens":1,"tokens":2}}})", defaults},
    };
    for (const auto& c : cases) EXPECT_EQ(caps_from_text(c.text), c.caps) << c.text;
}

// At start a bad cap leaves the others that read in force, and says which.
TEST(TurnTexts, CapsKeepTheirGoodPartsAtStart) {
    struct Case {
        std::string text;
        std::uint64_t tab_tokens;
        std::uint64_t ops_tokens;
        bool fault;
    };
    const Case cases[] = {
        {R"({"tab":{"tokens":1000},"spaces":{"ops":{"tokens":2}}})", 1000, 2, false},
        {R"({"tab":{"tokens":-3},"spaces":{"ops":{"tokens":2}}})", 0, 2, true},
        {R"({"tab":{"tokens":1000},"spaces":{"ops":{"tokens":1.5},"dev":{}}})", 1000, 0, true},
        {R"({"tab":{"tokens":1000},"spaces":[]})", 1000, 0, true},
        {R"([1])", 0, 0, true},
        {R"({"tab":)", 0, 0, true},
    };
    for (const Case& c : cases) {
        std::string fault;
        const sessions::Caps caps = caps_keeping_parts(c.text, fault);
        EXPECT_EQ(caps.tab.tokens, c.tab_tokens) << c.text;
        EXPECT_EQ(caps.spaces.contains("ops") ? caps.spaces.at("ops").tokens : 0, c.ops_tokens) << c.text;
        EXPECT_EQ(!fault.empty(), c.fault) << c.text << ": " << fault;
        EXPECT_EQ(caps.scheduled, sessions::Caps{}.scheduled) << c.text;
    }
}

TEST(TurnTexts, UsagePricedAtListPrice) {
    // $3 per million input tokens, cache reads at a tenth.
    const std::vector<UsageEntry> entries = {{"claude-sonnet-4-5", 1'000'000, 0, 1'000'000, 0}};
    const auto price = price_entries(entries, "default");
    ASSERT_TRUE(price.cost);
    EXPECT_NEAR(*price.cost, 3.30, 1e-9);
    EXPECT_NEAR(price.saved_read.value_or(-1), 900'000, 1e-6);
    EXPECT_NEAR(price.saved_write.value_or(-1), 0, 1e-9);
    EXPECT_NEAR(price.saved_usd.value_or(-1), 2.70, 1e-9);
    // Nothing priced: no cost at all.
    EXPECT_EQ(price_entries({{std::nullopt, 10, 10, 0, 0}}, "default").cost, std::nullopt);
    // Copilot counts its cache inside its input.
    const auto copilot = usage_entries({{std::nullopt, {100, 0, 80, 30}}}, "copilot");
    EXPECT_EQ(copilot.at(0).input, 0u);
    EXPECT_EQ(copilot.at(0).total(), 110u);
    // Equal totals: the later entry names the model.
    EXPECT_EQ(main_model({{"a", 5, 0, 0, 0}, {"b", 0, 5, 0, 0}}, "default"), "b");
    EXPECT_EQ(main_model({{std::nullopt, 5, 0, 0, 0}}, "opus"), "opus");
}

}  // namespace
}  // namespace trelvin::app::tabs
