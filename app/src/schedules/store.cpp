#include "schedules/store.hpp"

#include <fmt/format.h>
#include <cerrno>
#include <optional>

#include "json/reader.hpp"
#include "paths/paths.hpp"
#include "util/fs.hpp"

namespace trelvin::app::schedules {

std::filesystem::path jobs_file() { return paths::config_dir() / kJobsFile; }

std::mutex& schedules_lock() {
    static std::mutex lock;
    return lock;
}

std::expected<std::vector<Job>, std::string> read_jobs_file(const std::filesystem::path& path) {
    auto text = util::read_regular_file(path, util::kMaxStateFileBytes, util::FinalLink::Follow);
    if (!text) {
        const CoreError& error = text.error();
        if (error.kind() == CoreError::Kind::Io && error.io_error().errnum == ENOENT)
            return std::vector<Job>{};
        return std::unexpected(fmt::format("{} cannot be read: {}", path.string(), error.message()));
    }
    auto jobs = json::from_text<std::vector<Job>>(*text);
    if (!jobs)
        return std::unexpected(fmt::format("{} cannot be read: {}", path.string(), jobs.error().message()));
    return std::move(*jobs);
}

std::expected<void, std::string> write_jobs_file(const std::filesystem::path& path,
                                                 const std::vector<Job>& jobs) {
    auto bytes = write_jobs_json(jobs);
    if (!bytes) return std::unexpected(bytes.error().message());
    auto written = util::write_atomic_with_mode(path, *bytes, 0600);
    if (!written)
        return std::unexpected(
            fmt::format("Could not save schedules to {}: {}", path.string(), written.error().message()));
    return {};
}

void emit_schedules_changed(events::EventSink& app, const std::vector<Job>& jobs) {
    auto value = json::ordered_json::array();
    for (const Job& job : jobs) {
        auto one = job_value(job);
        if (!one) return;
        value.push_back(std::move(*one));
    }
    app.emit(std::string(kSchedulesEvent), value);
}

JobRun* first_open_run(std::vector<Job>& jobs, std::string_view agent_name) {
    for (Job& job : jobs)
        for (JobRun& run : job.runs)
            if (run.tab && *run.tab == agent_name && !run.archived) return &run;
    return nullptr;
}

void change_open_run(events::EventSink* app, const std::filesystem::path& path, std::string_view agent_name,
                     const std::function<void(JobRun&)>& change) {
    std::optional<std::vector<Job>> written;
    {
        std::lock_guard lock(schedules_lock());
        auto jobs = read_jobs_file(path);
        if (!jobs) return;
        if (JobRun* run = first_open_run(*jobs, agent_name)) change(*run);
        if (!write_jobs_file(path, *jobs)) return;
        written = std::move(*jobs);
    }
    if (app) emit_schedules_changed(*app, *written);
}

void mark_job_run_interactive(events::EventSink* app, std::string_view agent_name) {
    change_open_run(app, jobs_file(), agent_name, [](JobRun& run) { run.interactive = true; });
}

}  // namespace trelvin::app::schedules
