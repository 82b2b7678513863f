#pragma once
// TRY(expr): evaluates a std::expected; on error returns it from the
// enclosing function, otherwise yields the value. CO_TRY does the same in a
// coroutine. Both are GCC statement expressions.
#include <expected>
#include <utility>

#define TRY(expr)                                                                   \
    ({                                                                              \
        auto&& _trelvin_try = (expr);                                               \
        if (!_trelvin_try) return std::unexpected(std::move(_trelvin_try).error()); \
        std::move(_trelvin_try).value();                                            \
    })

// For expected<void, E>.
#define TRY_VOID(expr)                                                              \
    do {                                                                            \
        auto&& _trelvin_try = (expr);                                               \
        if (!_trelvin_try) return std::unexpected(std::move(_trelvin_try).error()); \
    } while (0)

#define CO_TRY(expr)                                                                   \
    ({                                                                                 \
        auto&& _trelvin_try = (expr);                                                  \
        if (!_trelvin_try) co_return std::unexpected(std::move(_trelvin_try).error()); \
        std::move(_trelvin_try).value();                                               \
    })

#define CO_TRY_VOID(expr)                                                              \
    do {                                                                               \
        auto&& _trelvin_try = (expr);                                                  \
        if (!_trelvin_try) co_return std::unexpected(std::move(_trelvin_try).error()); \
    } while (0)
