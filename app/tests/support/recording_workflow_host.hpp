#pragma once
// A workflow host that records every call with the run copy it was given
// and answers as the test scripts it: answers queued per operation (a
// default once the queue is empty), and asynchronous operations that can be
// held until the test releases them, counted as abandoned when they are
// dropped before they finish.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cancel/cancel.hpp"
#include "workflows/host.hpp"
#include "workflows/host/runner.hpp"

namespace trelvin::testing {

class RecordingWorkflowHost final : public app::workflows::WorkflowHost {
public:
    using Run = app::workflows::Run;
    using StepApproval = app::workflows::StepApproval;

    struct Call {
        std::string op;
        Run run;
        // The texts, command, time limit, step index or event (as JSON text).
        std::vector<std::string> args{};
    };

    // Scripted answers, one per call, in order.
    void answer_check(app::review::CheckRun answer) { push(checks_, std::move(answer)); }
    void answer_mark(std::optional<std::uint64_t> answer) { push(marks_, answer); }
    // A text the scan gives when it cannot finish answers as an unfinished scan.
    void answer_runner_files(std::optional<std::string> answer) {
        std::optional<app::workflows::RunnerChange> change;
        if (answer) {
            const bool unfinished =
                *answer == app::workflows::kScanOutOfBudget || *answer == app::workflows::kScanTooDeep;
            change = app::workflows::RunnerChange{std::move(*answer), unfinished};
        }
        push(runner_files_, std::move(change));
    }
    void answer_fingerprint(std::string answer) { push(fingerprints_, std::move(answer)); }
    void answer_busy(bool answer) { push(busy_, answer); }
    void answer_approval(StepApproval answer) { push(approvals_, answer); }

    // Called with the call's number (from 1) each time the asynchronous
    // operation `op` is awaited, before it answers; outside every lock.
    void on_call(const std::string& op, std::function<void(std::size_t)> hook) {
        std::lock_guard lock(mutex_);
        hooks_[op] = std::move(hook);
    }

    // From now on ask_step_approval is recorded, then asks this way.
    using ApprovalAsker = std::function<boost::asio::awaitable<StepApproval>(Run, std::size_t)>;
    void approve_with(ApprovalAsker approver) {
        std::lock_guard lock(mutex_);
        approver_ = std::move(approver);
    }

    // From now on run_step_check is recorded, then runs the check this way.
    using CheckRunner = std::function<boost::asio::awaitable<app::review::CheckRun>(std::string)>;
    void check_with(CheckRunner runner) {
        std::lock_guard lock(mutex_);
        check_runner_ = std::move(runner);
    }

    // From now on the asynchronous operation `op` waits, once awaited,
    // until release(op) lets every waiting and later call go on.
    void hold(const std::string& op) {
        std::lock_guard lock(mutex_);
        gates_[op] = std::make_shared<CancelToken>();
    }
    void release(const std::string& op) {
        std::shared_ptr<CancelToken> gate;
        {
            std::lock_guard lock(mutex_);
            auto it = gates_.find(op);
            if (it == gates_.end()) return;
            gate = std::move(it->second);
            gates_.erase(it);
        }
        gate->cancel();
    }

    // Off: calls are counted by name but not kept (long stress runs).
    void keep_calls(bool keep) {
        std::lock_guard lock(mutex_);
        keep_ = keep;
    }
    // Called inside save_run, under the engine's lock.
    void on_save(std::function<void(const Run&)> hook) {
        std::lock_guard lock(mutex_);
        on_save_ = std::move(hook);
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> ops() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& call : calls_) out.push_back(call.op);
        return out;
    }
    std::size_t count(const std::string& op) const {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(op);
        return it == counts_.end() ? 0 : it->second;
    }
    std::size_t abandoned(const std::string& op) const {
        std::lock_guard lock(mutex_);
        auto it = abandoned_.find(op);
        return it == abandoned_.end() ? 0 : it->second;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        counts_.clear();
    }
    // Waits up to `bound` until `op` has been called `n` times.
    bool wait_for(const std::string& op, std::size_t n,
                  std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return called_.wait_for(lock, bound, [&] {
            auto it = counts_.find(op);
            return it != counts_.end() && it->second >= n;
        });
    }

    // Every argument of answer() is named first: g++ 12 destroys some
    // temporaries of a co_await expression twice.
    boost::asio::awaitable<app::review::CheckRun> run_step_check(Run run, std::string command,
                                                                 std::uint64_t timeout_secs) override {
        CheckRunner runner;
        {
            std::lock_guard lock(mutex_);
            runner = check_runner_;
        }
        if (runner) {
            record("run_step_check", run, strings(command, std::to_string(timeout_secs)));
            auto real = runner(std::move(command));
            co_return co_await std::move(real);
        }
        auto args = strings(std::move(command), std::to_string(timeout_secs));
        auto op = answer("run_step_check", std::move(run), std::move(args), checks_);
        auto got = co_await std::move(op);
        if (got) co_return std::move(*got);
        co_return app::review::CheckRun{.passed = true, .summary = "passed"};
    }
    boost::asio::awaitable<std::optional<std::uint64_t>> changes_mark(Run run) override {
        auto op = answer("changes_mark", std::move(run), {}, marks_);
        auto got = co_await std::move(op);
        if (got) co_return *got;
        co_return std::nullopt;
    }
    boost::asio::awaitable<std::optional<app::workflows::RunnerChange>> changed_runner_files(
        Run run, std::string command) override {
        auto args = strings(std::move(command));
        auto op = answer("changed_runner_files", std::move(run), std::move(args), runner_files_);
        auto got = co_await std::move(op);
        if (got) co_return std::move(*got);
        co_return std::nullopt;
    }
    boost::asio::awaitable<std::string> runner_files_fingerprint(Run run, std::string command) override {
        auto args = strings(std::move(command));
        auto op = answer("runner_files_fingerprint", std::move(run), std::move(args), fingerprints_);
        auto got = co_await std::move(op);
        if (got) co_return std::move(*got);
        co_return std::string("|");
    }
    boost::asio::awaitable<bool> tab_busy(Run run) override {
        auto op = answer("tab_busy", std::move(run), {}, busy_);
        auto got = co_await std::move(op);
        co_return got.value_or(false);
    }
    boost::asio::awaitable<void> prompt_tab(Run run, std::string text) override {
        auto args = strings(std::move(text));
        auto op = answer("prompt_tab", std::move(run), std::move(args), nothing_);
        co_await std::move(op);
    }
    void save_run(const Run& run) override {
        std::function<void(const Run&)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = on_save_;
        }
        if (hook) hook(run);
        record("save_run", run, {});
    }
    void record_run_event(const Run& run, const json::ordered_json& event) override {
        record("record_run_event", run, {event.dump()});
    }
    void notify_person(const Run& run, const std::string& text) override {
        record("notify_person", run, {text});
    }
    void run_finished(const Run& run) override { record("run_finished", run, {}); }
    boost::asio::awaitable<void> stop_tab(Run run, std::string text) override {
        auto args = strings(std::move(text));
        auto op = answer("stop_tab", std::move(run), std::move(args), nothing_);
        co_await std::move(op);
    }
    void audit_workflow_decision(const Run& run, const std::string& first,
                                 const std::string& second) override {
        record("audit_workflow_decision", run, {first, second});
    }
    void message_parent(const Run& run, const std::string& text) override {
        record("message_parent", run, {text});
    }
    boost::asio::awaitable<StepApproval> ask_step_approval(Run run, std::size_t index) override {
        ApprovalAsker approver;
        {
            std::lock_guard lock(mutex_);
            approver = approver_;
        }
        if (approver) {
            record("ask_step_approval", run, strings(std::to_string(index)));
            auto real = approver(std::move(run), index);
            co_return co_await std::move(real);
        }
        auto args = strings(std::to_string(index));
        auto op = answer("ask_step_approval", std::move(run), std::move(args), approvals_);
        auto got = co_await std::move(op);
        co_return got.value_or(StepApproval::NobodyAsked);
    }

private:
    struct Nothing {};

    template <typename... Texts>
    static std::vector<std::string> strings(Texts... texts) {
        return std::vector<std::string>{std::move(texts)...};
    }

    template <typename T>
    void push(std::deque<T>& queue, T value) {
        std::lock_guard lock(mutex_);
        queue.push_back(std::move(value));
    }

    void record(const std::string& op, const Run& run, std::vector<std::string> args) {
        {
            std::lock_guard lock(mutex_);
            ++counts_[op];
            if (keep_) calls_.push_back(Call{op, run, std::move(args)});
        }
        called_.notify_all();
    }

    // Counts the operation as abandoned unless it got to its answer.
    struct AbandonGuard {
        RecordingWorkflowHost* host;
        std::string op;
        bool done = false;
        ~AbandonGuard() {
            if (done) return;
            std::lock_guard lock(host->mutex_);
            ++host->abandoned_[op];
        }
    };

    // The next scripted answer, none when the queue is empty.
    template <typename T>
    boost::asio::awaitable<std::optional<T>> answer(const char* op, Run run, std::vector<std::string> args,
                                                    std::deque<T>& queue) {
        record(op, run, std::move(args));
        std::function<void(std::size_t)> hook;
        std::size_t nth = 0;
        {
            std::lock_guard lock(mutex_);
            auto it = hooks_.find(op);
            if (it != hooks_.end()) hook = it->second;
            nth = counts_[op];
        }
        if (hook) hook(nth);
        AbandonGuard guard{this, std::string(op)};
        std::shared_ptr<CancelToken> gate;
        {
            std::lock_guard lock(mutex_);
            auto it = gates_.find(op);
            if (it != gates_.end()) gate = it->second;
        }
        if (gate) co_await gate->cancelled();
        guard.done = true;
        std::optional<T> value;
        {
            std::lock_guard lock(mutex_);
            if (!queue.empty()) {
                value.emplace(std::move(queue.front()));
                queue.pop_front();
            }
        }
        co_return value;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable called_;
    bool keep_ = true;
    std::function<void(const Run&)> on_save_;
    CheckRunner check_runner_;
    ApprovalAsker approver_;
    std::map<std::string, std::function<void(std::size_t)>> hooks_;
    std::vector<Call> calls_;
    std::map<std::string, std::size_t> counts_;
    std::map<std::string, std::size_t> abandoned_;
    std::map<std::string, std::shared_ptr<CancelToken>> gates_;
    std::deque<app::review::CheckRun> checks_;
    std::deque<std::optional<std::uint64_t>> marks_;
    std::deque<std::optional<app::workflows::RunnerChange>> runner_files_;
    std::deque<std::string> fingerprints_;
    std::deque<bool> busy_;
    std::deque<StepApproval> approvals_;
    std::deque<Nothing> nothing_;
};

}  // namespace trelvin::testing
