#pragma once
// The built-in price table of the models agents run on, and the arithmetic
// that turns a turn's token counts into US dollars.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace trelvin::provider {

// Cache-read tokens cost `read` times the input price, cache-write tokens
// `write` times it.
struct CacheFactors {
    double read = 1.0;
    double write = 1.0;
};

struct ModelPrice {
    // One or two lower-case terms; a model matches when its name contains all.
    std::span<const std::string_view> terms;
    double input = 0.0;   // USD per million input tokens
    double output = 0.0;  // USD per million output tokens
    // None: cache tokens cost the full input price and nothing is saved.
    std::optional<CacheFactors> cache;
};

struct TokenCounts {
    std::int64_t input = 0;  // without cache reads and writes
    std::int64_t output = 0;
    std::int64_t cache_read = 0;
    std::int64_t cache_write = 0;
};

// The rows in matching order.
std::span<const ModelPrice> model_prices();

// The first row whose terms all occur in the name, ASCII case ignored.
std::optional<ModelPrice> model_price(std::string_view model);

// (input price × (input + cache_read × read + cache_write × write)
//  + output price × output) / 1,000,000, factors 1.0 when the row has none.
double cost_usd(const ModelPrice& price, const TokenCounts& tokens);

}  // namespace trelvin::provider
