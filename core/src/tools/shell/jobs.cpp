// check_job: reads, stops or lists the background jobs of one session.
#include <fmt/format.h>

#include "json/schema.hpp"
#include "tools/input.hpp"
#include "tools/shell/tools.hpp"
#include "util/text.hpp"

namespace trelvin::tools {
namespace {

using boost::asio::awaitable;
using json::FieldType;
using json::ordered_json;

// Without an `id` the call goes to the listing and `stop` is not looked at; an empty object is
// valid input for that reason.
struct CheckJobInput {
    std::optional<std::uint32_t> id;
    bool stop = false;
};
json::ReadResult<void> read_value(const json::Node& node, CheckJobInput& in) {
    return json::read_record(node, "struct CheckJobInput",
                             {json::optional("id", in.id), json::optional("stop", in.stop)});
}

class CheckJobTool final : public AgentTool {
public:
    CheckJobTool(std::string session, process::JobTable& jobs) : session_(std::move(session)), jobs_(jobs) {}

    std::string name() const override { return "check_job"; }
    std::string description() const override {
        return "Read what a background command has printed so far, or stop it. Use it after starting a dev "
               "server to see whether it came up and on which port, and to stop it when you are done. With "
               "no "
               "id, lists what is still running.";
    }
    ordered_json input_schema() const override {
        return json::InputSchema("CheckJobInput")
            .field("id",
                   "The id `run_command` returned when it started the job. Omit to list what\nis running.",
                   FieldType::optional_u32())
            .field("stop", "Stop it. Do this when you are finished with a server you started.",
                   FieldType::boolean(), false)
            .build();
    }

    awaitable<ToolOutput> call(ordered_json args, calls::CallContext) override {
        // Input that can't be read ends the call here, before any job is looked up or touched.
        auto input = read_input<CheckJobInput>(args);
        if (!input) co_return input.error();
        if (!input->id) co_return list();
        co_return co_await check(*input->id, input->stop);
    }

private:
    ToolOutput list() const {
        auto jobs = jobs_.list_jobs(session_);
        if (jobs.empty()) return text_result("Nothing is running in the background.");
        std::string text = "Running:";
        // Job 3 labelled `npm run dev` becomes the line `  [3] npm run dev`; the number is what a
        // later call passes as `id`.
        for (const process::JobInfo& job : jobs) text += fmt::format("\n  [{}] {}", job.id, job.label);
        return text_result(std::move(text));
    }

    awaitable<ToolOutput> check(std::uint32_t id, bool stop) {
        // The session goes into the lookup along with the id, as it does when listing and when
        // marking the job stopped.
        auto job = jobs_.find(id, session_);
        if (!job) co_return error_result(fmt::format("no job [{}] — it may have already finished", id));

        // Held from the kill through the poll and the drain to the marking, so that two checks of
        // one job can't interleave while they signal and wait for the same child.
        auto guard = co_await job->child->lock.lock();
        process::Child& child = job->child->child;
        // Waiting after a successful kill lets the process end before the poll below, so that a
        // stopped job takes the finished path too.
        if (stop && child.kill()) (void)co_await child.async_wait();
        auto polled = child.try_wait();
        // A failed poll counts as finished; only a poll that succeeds and holds no exit status
        // means the job is still running.
        bool finished = !polled || polled->has_value();
        // The readers may still be copying the last output when the process is gone, so the text
        // is taken only after they are done. A running job skips this and shows what has arrived
        // so far.
        if (finished) co_await process::wait_output_drained(job->readers);
        std::string output = job->output->text();
        if (finished) jobs_.mark_job_stopped(id, session_);
        guard.unlock();

        std::string_view state = stop ? "stopped" : finished ? "has exited" : "still running";
        // A view into `output`, which therefore has to live until the result is formatted.
        std::string_view shown = util::trim(output);
        if (shown.empty()) shown = "(no output yet)";
        co_return text_result(fmt::format("[{}] {} — {}\n\n{}", id, job->label, state, shown));
    }

    std::string session_;
    // Held by reference, so the table must outlive the tool.
    process::JobTable& jobs_;
};

}  // namespace

std::shared_ptr<AgentTool> make_check_job_tool(std::string session, process::JobTable& jobs) {
    return std::make_shared<CheckJobTool>(std::move(session), jobs);
}

}  // namespace trelvin::tools
