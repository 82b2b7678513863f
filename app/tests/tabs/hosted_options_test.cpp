/*
 * Checks the helpers that work on the option lists of a hosted agent: matching a wanted model
 * against the choices, the notice given when another model runs, and keeping stored preferences in
 * step with the options. The lists are JSON built by hand, with missing keys, numbers and values
 * that are no list mixed in, because the helpers must cope with them.
 */
#include "tabs/hosted_options.hpp"

#include <gtest/gtest.h>

namespace trelvin::app::tabs {
namespace {

using json::ordered_json;

// A current value of nullopt and choices of null leave their keys out, which differs from an empty
// list of choices.
ordered_json model_with(std::optional<std::string> current, ordered_json choices) {
    ordered_json option = {{"id", "model"}};
    if (current) option["currentValue"] = *current;
    if (!choices.is_null()) option["options"] = std::move(choices);
    return ordered_json::array({option});
}

ordered_json choice(std::string value, std::string name) { return {{"value", value}, {"name", name}}; }

TEST(ModelMatch, PassesInOrder) {
    const auto opus =
        model_with("opus", ordered_json::array({choice("default", "Default (recommended)"),
                                                choice("opus", "Opus"), choice("sonnet", "Sonnet")}));
    struct Case {
        ordered_json options;
        std::string wanted;
        ModelMatch match;
    };
    // Values are compared over all choices before names, so "BIG" gets the later choice valued
    // "big" and not the earlier one named "big". "claude-opus-4-5" equals no value or name and is
    // matched by its family, opus. A match fills in the value; a miss lists the values that are
    // text, as with "a" beside the number 3.
    const std::vector<Case> cases = {
        // The family of a full Claude name.
        {opus, "claude-opus-4-5", {true, "opus", {}}},
        // The name pass.
        {model_with(std::nullopt, ordered_json::array({choice("s1", "claude-sonnet-4-5")})),
         "Claude Sonnet 4.5",
         {true, "s1", {}}},
        // A value hit wins over an earlier name hit.
        {model_with(std::nullopt, ordered_json::array({choice("x", "big"), choice("big", "Other")})),
         "BIG",
         {true, "big", {}}},
        // A name hit without a text value ends the search unmatched.
        {model_with(std::nullopt, ordered_json::array({{{"value", 3}, {"name", "big"}}, choice("a", "A")})),
         "big",
         {false, "", {"a"}}},
        // Without choices every model passes unchanged.
        {ordered_json::array({{{"id", "mode"}}}), "gpt-x", {true, "gpt-x", {}}},
        {model_with("m", ordered_json::array()), "gpt-x", {true, "gpt-x", {}}},
        {ordered_json("not options"), "gpt-x", {true, "gpt-x", {}}},
        {opus, "gpt-x", {false, "", {"default", "opus", "sonnet"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(match_model_choice(c.options, c.wanted), c.match) << c.wanted;
}

TEST(ModelMatch, KeyKeepsLettersAndDigitsOfAnyScript) {
    EXPECT_EQ(model_match_key("Claude Sonnet 4.5"), "claudesonnet45");
    EXPECT_EQ(model_match_key("claude-sonnet-4-5"), "claudesonnet45");
    // Letters outside ASCII are kept and lower-cased as well: Ü becomes ü and Ω becomes ω.
    EXPECT_EQ(model_match_key("Ünï-Ω 2"), "ünïω2");
}

TEST(ModelMatch, ChoicesSkipNonTextsAndMergeNeighbours) {
    const auto options =
        model_with(std::nullopt,
                   ordered_json::array(
                       {choice("a", ""), choice("a", ""), {{"value", 1}}, choice("b", ""), choice("a", "")}));
    // The number is skipped and the leading pair of a's becomes one, but the last a stays because
    // b stands between.
    EXPECT_EQ(model_choices(options), (std::vector<std::string>{"a", "b", "a"}));
    // Only the first model option counts.
    auto two = model_with("x", ordered_json::array({choice("x", "")}));
    two.push_back({{"id", "model"}, {"currentValue", "y"}});
    EXPECT_EQ(current_model(two), "x");
}

TEST(ModelNotice, OnlyWhenTheAgentRunsAnotherModel) {
    const auto opus = model_with(
        "opus", ordered_json::array({choice("default", ""), choice("opus", ""), choice("sonnet", "")}));
    EXPECT_EQ(model_notice(opus, " gpt-x "),
              "Couldn't use gpt-x; running opus. This agent's models: default, opus, sonnet.");
    EXPECT_EQ(model_notice(opus, "claude-opus-4-5"), std::nullopt);
    EXPECT_EQ(model_notice(opus, "  "), std::nullopt);
    // sonnet is on offer, yet opus runs, so the notice still appears.
    EXPECT_EQ(model_notice(opus, "sonnet"),
              "Couldn't use sonnet; running opus. This agent's models: default, opus, sonnet.");
    // With no choices m2 would match as it is, but m1 runs; the list of models is then empty.
    EXPECT_EQ(model_notice(model_with("m1", nullptr), "m2"),
              "Couldn't use m2; running m1. This agent's models: .");
    EXPECT_EQ(model_notice(ordered_json::array({{{"id", "mode"}}}), "m2"), std::nullopt);
}

TEST(HostedPrefs, SyncAndCurrentValue) {
    Prefs prefs = {{"mode", "ask"}, {"model", "x"}, {"effort", "low"}};
    const ordered_json options = ordered_json::array({{{"id", "mode"}, {"currentValue", "plan"}},
                                                      {{"id", "model"}, {"currentValue", 3}},
                                                      {{"id", "other"}, {"currentValue", "v"}},
                                                      {{"id", "mode"}, {"currentValue", "code"}}});
    sync_prefs_from_options(prefs, options);
    // The later "mode" entry wins, so plan gives way to code. The number 3 is no text and leaves
    // "x", effort has no option and stays, and "other" is not added.
    EXPECT_EQ(prefs, (Prefs{{"mode", "code"}, {"model", "x"}, {"effort", "low"}}));

    ordered_json list =
        ordered_json::array({{{"id", "m"}, {"currentValue", "a"}, {"z", 1}}, {{"id", "m"}}, 5});
    // Sets every entry with the id, adding the key where it is missing; an existing key keeps its
    // place. The 5 is left alone, as is the bare object below.
    set_option_current_value(list, "m", "b");
    EXPECT_EQ(list.dump(), R"([{"id":"m","currentValue":"b","z":1},{"id":"m","currentValue":"b"},5])");
    ordered_json object = {{"id", "m"}};
    set_option_current_value(object, "m", "b");
    EXPECT_EQ(object.dump(), R"({"id":"m"})");
}

TEST(HostedPrefs, ListInByteOrderResendModelFirst) {
    EXPECT_TRUE(hosted_config_list({}).is_null());
    EXPECT_TRUE(ordered_hosted_prefs({}).empty());
    const Prefs prefs = {{"mode", "a"}, {"model", "m"}, {"effort", "e"}, {"Model", "M"}};
    EXPECT_EQ(
        hosted_config_list(prefs).dump(),
        R"([{"id":"Model","currentValue":"M","options":[]},{"id":"effort","currentValue":"e","options":[]},)"
        R"({"id":"mode","currentValue":"a","options":[]},{"id":"model","currentValue":"m","options":[]}])");
    // Byte order puts the capital M before the small letters. For sending, the exact id "model"
    // moves to the front and the rest, "Model" included, keeps byte order.
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"model", "m"}, {"Model", "M"}, {"effort", "e"}, {"mode", "a"}};
    EXPECT_EQ(ordered_hosted_prefs(prefs), sent);
}

}  // namespace
}  // namespace trelvin::app::tabs
