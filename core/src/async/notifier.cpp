/*
 * Keeps a node for each live registration, in arrival order, under one mutex. A notification marks
 * nodes and takes out the tasks suspended in them; wait() returns at once on a marked node and
 * otherwise parks its task there. The flags record whether a wake-up from notify_one() reached a
 * wait, so that release() can pass an unused one on. Tasks are resumed only after the mutex is
 * released, so a resumed task may use the notifier again.
 */
#include "async/notifier.hpp"

#include "async/waiter.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <mutex>
#include <stdexcept>

namespace trelvin::async {

namespace detail {

struct NotifierState {
    struct Node {
        bool notified = false;
        bool by_one = false;    // woken by notify_one: owed to another registration if unconsumed
        bool consumed = false;  // the wake-up reached a wait
        Parked waiter;          // set while a task is suspended in wait()
    };

    // Marks the oldest registration not woken yet and returns its suspended task, if any.
    Parked wake_one_locked() {
        for (auto& [id, node] : nodes) {
            if (node.notified) continue;
            node.notified = true;
            node.by_one = true;
            // Nobody is suspended here yet: the mark stays on the node, and a later wait() finds
            // it through consume().
            if (!node.waiter) return {};
            node.consumed = true;
            return std::move(node.waiter);
        }
        return {};
    }

    // True when the registration was woken; the wake-up then counts as consumed.
    bool consume(std::uint64_t id) {
        std::lock_guard lock(mutex);
        auto& node = nodes.at(id);
        if (node.notified) node.consumed = true;
        return node.notified;
    }

    // Takes only the task and leaves the node, so the registration can still be notified and
    // waited on again. If a notification took the task first, the waiter is empty and nothing is
    // resumed here.
    void cancel_wait(std::uint64_t id) {
        Parked cancelled;
        {
            std::lock_guard lock(mutex);
            auto it = nodes.find(id);
            if (it == nodes.end()) return;
            cancelled = std::move(it->second.waiter);
        }
        if (cancelled) cancelled.resume(boost::asio::error::operation_aborted);
    }

    std::mutex mutex;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, Node> nodes;  // keyed by arrival
};

}  // namespace detail

Notifier::Notifier() : state_(std::make_shared<detail::NotifierState>()) {}
Notifier::~Notifier() = default;

Notifier::Registration Notifier::listen() {
    std::lock_guard lock(state_->mutex);
    auto id = state_->next_id++;
    state_->nodes.emplace(id, detail::NotifierState::Node{});
    return Registration(state_, id);
}

// Leaves by_one false on the nodes it marks: every registration present is woken, so an unused
// wake-up is owed to nobody.
void Notifier::notify_all() {
    std::vector<detail::Parked> woken;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& [id, node] : state_->nodes) {
            if (node.notified) continue;
            node.notified = true;
            if (!node.waiter) continue;
            node.consumed = true;
            woken.push_back(std::move(node.waiter));
        }
    }
    for (auto& w : woken) w.resume();
}

void Notifier::notify_one() {
    detail::Parked woken;
    {
        std::lock_guard lock(state_->mutex);
        woken = state_->wake_one_locked();
    }
    if (woken) woken.resume();
}

std::size_t Notifier::waiter_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->nodes.size();
}

Notifier::Registration::Registration(std::shared_ptr<detail::NotifierState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

// The source is left with a null state_, which makes its release() do nothing; the node is
// withdrawn once, by the new owner.
Notifier::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {}

Notifier::Registration& Notifier::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        id_ = other.id_;
    }
    return *this;
}

Notifier::Registration::~Registration() { release(); }

void Notifier::Registration::release() {
    if (!state_) return;
    auto state = std::move(state_);
    // Both are destroyed or resumed after the lock is released.
    decltype(state->nodes)::node_type gone;
    detail::Parked passed_on;
    {
        std::lock_guard lock(state->mutex);
        gone = state->nodes.extract(id_);
        const auto& node = gone.mapped();
        // For example, with registrations 1 and 2, notify_one() marks 1 before its task waits. If
        // that task finds its condition already true and drops the registration, the wake-up goes
        // to 2, which would otherwise sleep on although a change was announced.
        if (node.notified && node.by_one && !node.consumed) passed_on = state->wake_one_locked();
    }
    if (passed_on) passed_on.resume();
}

bool Notifier::Registration::notified() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->nodes.at(id_).notified;
}

boost::asio::awaitable<void> Notifier::Registration::wait() {
    if (!state_) throw std::logic_error("wait on an empty registration");
    // The copy keeps the state alive while the task is suspended; the registration itself must
    // also stay, since its node is looked up again below.
    auto state = state_;
    auto id = id_;
    if (state->consume(id)) co_return;
    auto park = [state, id](auto handler) {
        std::unique_lock lock(state->mutex);
        auto& node = state->nodes.at(id);
        // A notification may have arrived since consume(), when there was no task to take, so the
        // mark is checked again under the mutex that covers parking. A node holds one task, so a
        // second wait at the same time fails with already_started.
        if (node.notified || node.waiter) {
            auto ec = node.notified ? boost::system::error_code{} : boost::asio::error::already_started;
            if (node.notified) node.consumed = true;
            lock.unlock();
            detail::Parked(std::move(handler)).resume(ec);
            return;
        }
        // Done before the handler is moved into the node. A cancel_wait() from another thread
        // blocks on the mutex until the task is parked.
        detail::cancel_by_id(handler, state, id);
        node.waiter = detail::Parked(std::move(handler));
    };
    co_await detail::suspend(std::move(park));
}

}  // namespace trelvin::async
