#include "startup/context_builder.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "error/error.hpp"

namespace trelvin::desktop {
namespace {

struct Job {
    std::function<AppContext()> build;
    std::optional<AppContext> result;
    std::string failure;
    bool panicked = false;
};

void* builder_body(void* arg) {
    auto* job = static_cast<Job*>(arg);
    ::pthread_setname_np(::pthread_self(), std::string(kContextBuilderThreadName).c_str());
    try {
        job->result.emplace(job->build());
    } catch (const std::exception& e) {
        job->failure = e.what();
        job->panicked = true;
    } catch (...) {
        job->failure = "unknown failure";
        job->panicked = true;
    }
    if (job->panicked)
        std::fputs(
            fmt::format("warning: the application context could not be built: {}\n", job->failure).c_str(),
            stderr);
    return nullptr;
}

}  // namespace

std::expected<AppContext, ContextBuildFailure> build_context_on_thread(std::function<AppContext()> build) {
    Job job{std::move(build), std::nullopt, {}, false};
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    int rc = ::pthread_attr_setstacksize(&attr, kContextBuilderStackSize);
    pthread_t thread{};
    if (rc == 0) rc = ::pthread_create(&thread, &attr, builder_body, &job);
    ::pthread_attr_destroy(&attr);
    if (rc != 0)
        return std::unexpected(
            ContextBuildFailure{ContextBuildFailure::Kind::ThreadCreate,
                                "unable to create thread with 8MiB stack: " + os_error_text(rc)});
    if (int e = ::pthread_join(thread, nullptr); e != 0)
        return std::unexpected(ContextBuildFailure{ContextBuildFailure::Kind::Join, os_error_text(e)});
    if (job.panicked)
        return std::unexpected(
            ContextBuildFailure{ContextBuildFailure::Kind::Panicked, std::move(job.failure)});
    return std::move(*job.result);
}

}  // namespace trelvin::desktop
