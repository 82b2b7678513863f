#pragma once
// Unwrapping a std::expected so that a body reads as its happy path. All four
// evaluate `expr` once; on an error they return (or co_return) that error as
// std::unexpected from the enclosing function, whose error type must be
// constructible from it.
//
//   TRY(expr)          value of a std::expected<T, E>, moved out
//   TRY_VOID(expr)     only the check: for expected<void, E>, or where the
//                      value is not needed
//   CO_TRY(expr)       TRY inside a coroutine (co_return)
//   CO_TRY_VOID(expr)  TRY_VOID inside a coroutine
//
// TRY and CO_TRY are GCC statement expressions, so they can sit inside an
// expression (`auto v = TRY(f());`). Given a named result they move out of
// it: pass `std::move(name)` to say so.
//
// In a coroutine, never put the co_await inside the macro: g++ 12 stops with
// an internal compiler error on `CO_TRY(co_await f())` (a co_await inside a
// statement expression). Await first, then unwrap:
//
//   auto r = co_await f();
//   auto v = CO_TRY(std::move(r));
#include <expected>
#include <utility>

#define TRY(expr)                                                                   \
    ({                                                                              \
        auto&& _trelvin_try = (expr);                                               \
        if (!_trelvin_try) return std::unexpected(std::move(_trelvin_try).error()); \
        std::move(_trelvin_try).value();                                            \
    })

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
