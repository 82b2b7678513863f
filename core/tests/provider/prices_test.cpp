// The model price table: which row a model name meets.
#include <gtest/gtest.h>

#include "provider/prices.hpp"

namespace {

using namespace trelvin::provider;

TEST(ModelPrice, MatchesTheFirstRowWhoseTermsAllOccur) {
    struct Case {
        std::string_view model;
        std::optional<double> input;  // identifies the row
        std::optional<double> output;
    };
    for (const Case& c : std::vector<Case>{
             {"claude-3-5-SONNET-latest", 3.0, 15.0},
             {"haiku-sonnet-mix", 1.0, 5.0},
             {"opus-on-gpt-5", 5.0, 25.0},
             {"fable-2", 10.0, 50.0},
             {"GPT-5-Mini", 0.25, 2.0},
             {"mini-gpt-5", 0.25, 2.0},
             {"gpt-5-codex", 1.25, 10.0},
             {"o4-mini", std::nullopt, std::nullopt},
             {"kimi-k2-0905", 0.95, 4.0},
             {"kimi-k3-preview", 3.0, 15.0},
             {"kimi", std::nullopt, std::nullopt},
             {"", std::nullopt, std::nullopt},
             // Only ASCII letters fold: a Kelvin sign is not a "k".
             {"\u212aimi-k2", std::nullopt, std::nullopt},
         }) {
        auto row = model_price(c.model);
        EXPECT_EQ(row ? std::optional(row->input) : std::nullopt, c.input) << c.model;
        EXPECT_EQ(row ? std::optional(row->output) : std::nullopt, c.output) << c.model;
    }
    EXPECT_FALSE(model_price("kimi-k2")->cache);
    EXPECT_EQ(model_price("gpt-5")->cache->write, 1.0);
    EXPECT_EQ(model_price("opus")->cache->write, 1.25);
}

TEST(ModelPrice, CostOfTurns) {
    struct Case {
        std::string_view model;
        TokenCounts tokens;
        double usd;
    };
    for (const Case& c : std::vector<Case>{
             {"sonnet", {1'000'000, 0, 1'000'000, 0}, 3.3},
             {"haiku", {2'000'000, 1'000'000, 0, 400'000}, 7.5},
             {"opus", {0, 2'000'000, 0, 0}, 50.0},
             {"fable", {1'000'000, 0, 0, 0}, 10.0},
             {"kimi-k3", {0, 0, 1'000'000, 1'000'000}, 6.0},  // cache at the full input price
             {"gpt-5", {0, 0, 0, 2'000'000}, 2.5},
         }) {
        EXPECT_EQ(cost_usd(*model_price(c.model), c.tokens), c.usd) << c.model;
    }
}

}  // namespace
