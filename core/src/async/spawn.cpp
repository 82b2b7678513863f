/*
 * Turns a stored exception into one line on stderr, with its message if it derives from
 * std::exception and without one otherwise.
 */
#include "async/spawn.hpp"

#include <fmt/format.h>
#include <cstdio>

namespace trelvin::async {

void report_failure(std::string_view what, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        fmt::print(stderr, "warning: {} failed: {}\n", what, e.what());
    } catch (...) {
        fmt::print(stderr, "warning: {} failed\n", what);
    }
}

}  // namespace trelvin::async
