#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/config.hpp"
#include "config/style.hpp"
#include "provider/prices.hpp"

namespace trelvin::config {
namespace {

TEST(StyleTexts, HaveTheirExactLengthsAndEnds) {
    EXPECT_EQ(kTerseText.size(), 730u);
    EXPECT_EQ(kLeanText.size(), 978u);
    EXPECT_TRUE(kTerseText.starts_with("Answer terse. Technical substance stays;"));
    EXPECT_TRUE(kTerseText.ends_with("where a dropped word could reorder the steps."));
    EXPECT_TRUE(kLeanText.starts_with("Build lean. Before writing code,"));
    EXPECT_TRUE(kLeanText.ends_with("naming the ceiling and the upgrade path."));
}

TEST(StyleTexts, PromptJoinsTheSwitchedOnTexts) {
    EXPECT_EQ(style_prompt(false, false), std::nullopt);
    EXPECT_EQ(style_prompt(true, false), std::string(kTerseText));
    EXPECT_EQ(style_prompt(false, true), std::string(kLeanText));
    auto both = style_prompt(true, true);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->size(), 1710u);
    EXPECT_EQ(*both, std::string(kTerseText) + "\n\n" + std::string(kLeanText));
}

TEST(StyleTexts, ReminderNamesTheSwitchedOnStyles) {
    EXPECT_EQ(style_reminder(false, false), std::nullopt);
    EXPECT_EQ(style_reminder(true, false), "[style: terse replies stay on]");
    EXPECT_EQ(style_reminder(false, true), "[style: lean code stays on]");
    EXPECT_EQ(style_reminder(true, true), "[style: terse replies stay on; lean code stays on]");
}

TEST(StyleSection, MissingKeysLeaveTheSwitchOff) {
    EXPECT_EQ(parse_config("[style]\nlean = true\n")->style, (StyleConfig{false, true}));
    EXPECT_EQ(parse_config("[style]\n")->style, (StyleConfig{false, false}));
    EXPECT_EQ(parse_config("[style]\nterse = true\nbold = 3\n")->style, (StyleConfig{true, false}));
}

struct PriceCase {
    const char* model;
    std::optional<double> input;  // identifies the row
    std::optional<double> output;
};

class ModelPrices : public ::testing::TestWithParam<PriceCase> {};

// The price table lives with the model provider; config only reads the
// style switches, but the matching rules are checked here with their table.
TEST_P(ModelPrices, FirstMatchingRowWins) {
    auto row = provider::model_price(GetParam().model);
    if (!GetParam().input) {
        EXPECT_EQ(row, std::nullopt) << GetParam().model;
        return;
    }
    ASSERT_TRUE(row) << GetParam().model;
    EXPECT_EQ(row->input, *GetParam().input) << GetParam().model;
    EXPECT_EQ(row->output, *GetParam().output) << GetParam().model;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelPrices,
    ::testing::Values(PriceCase{"CLAUDE-SONNET-5", 3.0, 15.0}, PriceCase{"haiku-sonnet", 1.0, 5.0},
                      PriceCase{"opus-gpt-5", 5.0, 25.0}, PriceCase{"fable-2", 10.0, 50.0},
                      PriceCase{"MINI-gpt-5", 0.25, 2.0}, PriceCase{"gpt-5-Mini", 0.25, 2.0},
                      PriceCase{"gpt-5.1", 1.25, 10.0}, PriceCase{"o4-mini", std::nullopt, std::nullopt},
                      PriceCase{"kimi-k2-turbo", 0.95, 4.0}, PriceCase{"kimi-k3.5", 3.0, 15.0},
                      PriceCase{"kimi", std::nullopt, std::nullopt},
                      PriceCase{"", std::nullopt, std::nullopt}));

}  // namespace
}  // namespace trelvin::config
