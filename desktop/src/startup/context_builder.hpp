#pragma once
// Builds the application context on a thread of its own with a large stack
// and waits for it, so that start-up continues only once the whole context
// exists.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "startup/context.hpp"

namespace trelvin::desktop {

inline constexpr std::size_t kContextBuilderStackSize = 8 * 1024 * 1024;
// Linux keeps 15 characters of a thread's name.
inline constexpr std::string_view kContextBuilderThreadName = "trelvin-context";
// Printed after the builder's own message when building failed.
inline constexpr std::string_view kContextPanicNotice =
    "the generated AppContext panicked during its creation\n";

struct ContextBuildFailure {
    enum class Kind {
        ThreadCreate,  // the system refused the thread
        Join,          // waiting for it failed
        Panicked,      // the build threw; its message was printed on the builder thread
    };
    Kind kind;
    std::string message;
};

// Runs `build` on the builder thread and joins it. An exception thrown by
// `build` is reported on standard error by the builder thread as one
// "warning: " line and comes back as Panicked.
std::expected<AppContext, ContextBuildFailure> build_context_on_thread(std::function<AppContext()> build);

}  // namespace trelvin::desktop
