/*
 * Sends commands to the main window's page and matches its answers to the coroutines waiting for
 * them. `app_invoke` puts a one-shot sender in the table under a fresh id, emits the request with
 * that id, and waits for the receiver or a timer, whichever comes first. `on_app_invoke_result`
 * takes the sender out by the id in the answer and sends the outcome through it. The mutex guards
 * the table alone and is never held while an outcome is sent or awaited.
 */
#include "app_control/invoke.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace trelvin::app::app_control {

namespace asio = boost::asio;
using json::ordered_json;

// A request's place in the table, removed however the wait ends: answer,
// time-out, failed emission or the caller's cancellation.
class PendingEntry {
public:
    PendingEntry(WindowRequests& table, async::OneshotSender<InvokeOutcome> slot,
                 calls::CallContext requester)
        : table_(table), id_(table.insert(std::move(slot), std::move(requester))) {}
    // After an answer the entry is already gone and this finds nothing. After a time-out or a
    // failed emission it is what clears the table.
    ~PendingEntry() {
        // The sender, if still there, is dropped outside the table's lock.
        auto left = table_.take(id_);
    }
    // A copy would remove the entry when the first of the two ended, while the request might still
    // be waiting.
    PendingEntry(const PendingEntry&) = delete;
    PendingEntry& operator=(const PendingEntry&) = delete;
    std::uint64_t id() const { return id_; }

private:
    // A plain reference: the table must outlive each request that waits in it.
    WindowRequests& table_;
    std::uint64_t id_;
};

WindowRequests::WindowRequests(std::shared_ptr<MainWindowPort> window) : window_(std::move(window)) {}

std::uint64_t WindowRequests::insert(async::OneshotSender<InvokeOutcome> slot, calls::CallContext requester) {
    // Relaxed order is enough, as the counter only has to give distinct numbers; the mutex orders
    // access to the table itself.
    const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
    // The cancel token is the caller's own business, not the page's.
    requester.cancel.reset();
    std::lock_guard lock(mutex_);
    pending_.emplace(id, Waiting{std::move(slot), std::move(requester)});
    return id;
}

// Returns a copy, so the caller holds nothing that a removal on another thread could pull away.
std::optional<calls::CallContext> WindowRequests::requester(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return std::nullopt;
    return it->second.requester;
}

// Removes the entry and hands over its sender in one step under the lock. Of two takers with the
// same id only the first gets the sender, so a request is answered at most once.
std::optional<async::OneshotSender<InvokeOutcome>> WindowRequests::take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return std::nullopt;
    std::optional<async::OneshotSender<InvokeOutcome>> slot(std::move(it->second.slot));
    pending_.erase(it);
    return slot;
}

std::size_t WindowRequests::pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

// Whole division drops the remainder: 59,999 ms reads as 59 seconds, and 120 seconds as 2 minutes.
std::string did_not_answer(std::string_view command, std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (seconds < 60) return fmt::format("`{}` did not answer within {} seconds", command, seconds);
    return fmt::format("`{}` did not answer within {} minutes", command, seconds / 60);
}

asio::awaitable<InvokeResult> WindowRequests::app_invoke(std::string command, ordered_json args,
                                                         std::chrono::milliseconds limit,
                                                         calls::CallContext requester) {
    using namespace asio::experimental::awaitable_operators;
    // The bus drops what it sends to a window that is not there: nobody
    // would ever answer.
    if (!co_await window_->main_exists()) co_return std::unexpected(std::string(kWindowWentAway));

    // The entry goes into the table before the event is sent. The other way round, a quick answer
    // could arrive and be ignored because its id was not there yet.
    auto [sender, receiver] = async::oneshot<InvokeOutcome>();
    PendingEntry entry(*this, std::move(sender), std::move(requester));
    ordered_json request = ordered_json::object();
    request["id"] = entry.id();
    request["cmd"] = command;
    request["args"] = std::move(args);
    if (auto sent = window_->emit_to_main(std::string(kAppInvokeEvent), std::move(request)); !sent)
        co_return std::unexpected(std::move(sent.error()));

    // Started after sending, so the limit covers only the wait for the page.
    asio::steady_timer limit_timer(co_await asio::this_coro::executor, limit);
    // The side that finishes first cancels the other. Index 0 is the receiver, index 1 the timer.
    auto first = co_await (receiver.recv() || limit_timer.async_wait(asio::use_awaitable));
    if (first.index() == 1) co_return std::unexpected(did_not_answer(command, limit));
    auto outcome = std::move(std::get<0>(first));
    if (!outcome) co_return std::unexpected(std::string(kWindowWentAway));
    // The string alternative is always a failure's text. A command whose result is a JSON string
    // arrives as the JSON alternative, so the two cannot be confused.
    if (auto* text = std::get_if<std::string>(&*outcome)) co_return std::unexpected(std::move(*text));
    co_return std::move(std::get<ordered_json>(*outcome));
}

asio::awaitable<InvokeResult> WindowRequests::app_invoke(std::string command, ordered_json args,
                                                         std::chrono::milliseconds limit) {
    return app_invoke(std::move(command), std::move(args), limit, calls::CallContext());
}

asio::awaitable<InvokeResult> WindowRequests::invoke_app_action(std::string command, ordered_json args,
                                                                calls::CallContext requester) {
    co_return co_await app_invoke(std::move(command), std::move(args), kAppActionLimit, std::move(requester));
}

// An answer without a source label is dropped too, as an empty optional never equals the window's
// name.
void WindowRequests::on_app_invoke_result(const ordered_json& payload,
                                          std::optional<std::string_view> source) {
    // Only the main page is asked, so only it may answer: the other pages
    // (office, pet, previews) would otherwise answer in its name.
    if (source != kMainWindow) return;
    if (!payload.is_object()) return;
    const auto id_field = payload.find("id");
    if (id_field == payload.end()) return;
    // Accepts a whole number of zero or more, whichever way the parser stored it. Negative
    // numbers, fractions and strings such as "3" are ignored.
    std::uint64_t id = 0;
    if (id_field->is_number_unsigned())
        id = id_field->get<std::uint64_t>();
    else if (id_field->is_number_integer() && id_field->get<std::int64_t>() >= 0)
        id = static_cast<std::uint64_t>(id_field->get<std::int64_t>());
    else
        return;

    // From here on the request is finished, whatever the rest of the payload holds. A second
    // answer, or one after the time-out, finds no sender and stops here.
    auto slot = take(id);
    if (!slot) return;
    const auto ok = payload.find("ok");
    InvokeOutcome outcome;
    // Only a true boolean `ok` is success, and a missing `result` then becomes null. All else is a
    // failure, with a stock text when `error` is missing or not a string.
    if (ok != payload.end() && ok->is_boolean() && ok->get<bool>()) {
        const auto result = payload.find("result");
        outcome = result == payload.end() ? ordered_json(nullptr) : *result;
    } else {
        const auto error = payload.find("error");
        outcome = error != payload.end() && error->is_string() ? error->get<std::string>()
                                                               : std::string("the command failed");
    }
    slot->send(std::move(outcome));
}

}  // namespace trelvin::app::app_control
