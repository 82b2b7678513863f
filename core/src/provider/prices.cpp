/*
 * Finds a model's prices by the words in its name and turns token counts into dollars. model_price
 * gives back a copy of the first matching row, which cost_usd takes together with the counts. The
 * table is constant, so lookups need no lock.
 */
#include "provider/prices.hpp"

#include <array>
#include <string>

#include "util/ascii.hpp"

namespace trelvin::provider {
namespace {

// The rows hold spans into these arrays, so the arrays must live as long as the program; copied
// rows point here too.
constexpr std::string_view kHaiku[] = {"haiku"};
constexpr std::string_view kSonnet[] = {"sonnet"};
constexpr std::string_view kOpus[] = {"opus"};
constexpr std::string_view kFable[] = {"fable"};
constexpr std::string_view kKimiK3[] = {"kimi-k3"};
constexpr std::string_view kKimiK2[] = {"kimi-k2"};
constexpr std::string_view kGpt5Mini[] = {"gpt-5", "mini"};
constexpr std::string_view kGpt5[] = {"gpt-5"};

constexpr CacheFactors kClaudeCache{0.1, 1.25};
constexpr CacheFactors kGptCache{0.1, 1.0};

// Order matters: "gpt-5 mini" must meet its own row before plain "gpt-5".
const std::array<ModelPrice, 8> kPrices = {{
    {kHaiku, 1.0, 5.0, kClaudeCache},
    {kSonnet, 3.0, 15.0, kClaudeCache},
    {kOpus, 5.0, 25.0, kClaudeCache},
    {kFable, 10.0, 50.0, kClaudeCache},
    {kKimiK3, 3.0, 15.0, std::nullopt},
    {kKimiK2, 0.95, 4.0, std::nullopt},
    {kGpt5Mini, 0.25, 2.0, kGptCache},
    {kGpt5, 1.25, 10.0, kGptCache},
}};

}  // namespace

std::span<const ModelPrice> model_prices() { return kPrices; }

std::optional<ModelPrice> model_price(std::string_view model) {
    const std::string lower = util::ascii_lower(model);
    for (const ModelPrice& row : kPrices) {
        bool all = true;
        // Terms may stand anywhere in the name: "GPT-5-Mini" is lowered to "gpt-5-mini" and
        // contains both "gpt-5" and "mini".
        for (std::string_view term : row.terms) all = all && lower.find(term) != std::string::npos;
        if (all) return row;
    }
    return std::nullopt;
}

double cost_usd(const ModelPrice& price, const TokenCounts& tokens) {
    CacheFactors f = price.cache.value_or(CacheFactors{});
    double input = static_cast<double>(tokens.input);
    double output = static_cast<double>(tokens.output);
    double cache_read = static_cast<double>(tokens.cache_read);
    double cache_write = static_cast<double>(tokens.cache_write);
    // With prices 3.0 and 15.0 and factors 0.1 and 1.25, 1000 input, 500 output, 10000 read and
    // 2000 written tokens give (3 × (1000 + 1000 + 2500) + 7500) / 1000000 = 0.021.
    return (price.input * (input + cache_read * f.read + cache_write * f.write) + price.output * output) /
           1'000'000.0;
}

}  // namespace trelvin::provider
