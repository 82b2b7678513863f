/*
 * Lends connections to coroutines and keeps one count, total_, that covers connections lent, idle
 * and being opened. acquire_until gets a Slot from wait_grant: one holding a connection is checked
 * and lent, an empty one is a right to open that total_ already includes. Connections and unused
 * rights come back through give_back, which serves the oldest waiter before it pools anything. The
 * queue, the idle list, the counts and the waiters' grants change under mutex_, while resetting,
 * waking and closing happen outside it.
 */
#include "db/client_pool.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "async/timeout.hpp"
#include "error/try.hpp"
#include "util/clock.hpp"

namespace trelvin::db {

namespace {

CoreError timed_out() { return CoreError::database(std::string(kPoolTimedOut)); }

// Clamped at zero, so a deadline already past never gives a negative wait.
std::chrono::steady_clock::duration left(std::chrono::steady_clock::time_point deadline) {
    return std::max(deadline - util::monotonic_now(), std::chrono::steady_clock::duration::zero());
}

}  // namespace

// The right to open one connection, taken from the pool's count; handed
// back unless it became a connection.
class ClientPool::Opening {
public:
    explicit Opening(std::shared_ptr<ClientPool> pool) : pool_(std::move(pool)) {}
    // The move empties pool_ in the source, so just one holder of the right hands it back.
    Opening(Opening&&) noexcept = default;
    Opening(const Opening&) = delete;
    ~Opening() {
        if (pool_) pool_->give_back(nullptr, {});
    }

    Lease into_lease(std::unique_ptr<ClientConnection> conn) {
        // Emptying pool_ first turns the destructor into a no-op; from here the Lease answers for
        // the place in total_.
        auto pool = std::move(pool_);
        return Lease(std::move(pool), std::move(conn), util::monotonic_now());
    }

private:
    std::shared_ptr<ClientPool> pool_;
};

// Leaves the queue when a wait ends without taking its grant (time-out,
// cancellation); a grant that arrived meanwhile is passed on.
class ClientPool::WaitGuard {
public:
    WaitGuard(ClientPool& pool, std::shared_ptr<Waiter> waiter) : pool_(pool), waiter_(std::move(waiter)) {}
    WaitGuard(const WaitGuard&) = delete;
    WaitGuard& operator=(const WaitGuard&) = delete;
    ~WaitGuard() {
        if (!finished) pool_.withdraw(waiter_);
    }
    bool finished = false;

private:
    ClientPool& pool_;
    std::shared_ptr<Waiter> waiter_;
};

std::shared_ptr<ClientPool> ClientPool::create(async::Runtime& rt, Connect connect, PoolSettings settings) {
    // With a limit of zero no right to open would be granted, and callers would queue until their
    // deadline.
    settings.max_connections = std::max<std::size_t>(settings.max_connections, 1);
    return std::shared_ptr<ClientPool>(new ClientPool(rt, std::move(connect), settings));
}

ClientPool::Lease& ClientPool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // The connection held so far must go back first: overwriting it would close it while
        // total_ still counted it.
        give_back();
        pool_ = std::move(other.pool_);
        conn_ = std::move(other.conn_);
        created_ = other.created_;
        test_by_ = std::exchange(other.test_by_, std::nullopt);
    }
    return *this;
}

ClientPool::Lease::~Lease() { give_back(); }

void ClientPool::Lease::give_back() {
    if (!pool_) return;
    // The lease is emptied before the call, so a second give_back returns at once, and the local
    // pointer keeps the pool alive until the call ends.
    auto pool = std::move(pool_);
    pool->give_back(std::move(conn_), created_);
}

std::size_t ClientPool::size() const {
    std::lock_guard lock(mutex_);
    return total_;
}

std::size_t ClientPool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

std::size_t ClientPool::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void ClientPool::give_back(std::unique_ptr<ClientConnection> conn, Clock::time_point created) {
    std::unique_ptr<ClientConnection> to_close;
    // Outside the lock: a transaction left open costs a round trip.
    if (conn && !conn->reset()) to_close = std::move(conn);
    std::shared_ptr<Waiter> woken;
    {
        std::lock_guard lock(mutex_);
        auto now = util::monotonic_now();
        // Moving conn out leaves it null, so the checks below skip it and the branch that lowers
        // total_ is taken.
        if (conn && (closed_ || now - created >= settings_.max_lifetime)) to_close = std::move(conn);
        // Past a limit that shrank, with no one waiting: one fewer.
        if (conn && waiters_.empty() && total_ > limit()) to_close = std::move(conn);
        if (conn) {
            if (!waiters_.empty()) {
                woken = std::move(waiters_.front());
                waiters_.pop_front();
                // The connection changes hands without touching total_ or idle_. Stamped as
                // returned now, it can still count as recently used when the waiter looks at it.
                woken->grant = Slot{std::move(conn), created, now};
            } else {
                idle_.push_back(Slot{std::move(conn), created, now});
            }
        } else {
            // The freed place goes to a waiter as a right to open when the limit allows. With a
            // limit of 1, a failed opening takes total_ from 1 to 0 and the grant back to 1; after
            // a shrink from 3 to 1, total_ drops from 3 to 2 and the waiter stays queued.
            --total_;
            if (!closed_ && !waiters_.empty() && total_ < limit()) {
                ++total_;
                woken = std::move(waiters_.front());
                waiters_.pop_front();
                woken->grant = Slot{};
            }
        }
    }
    if (woken) woken->wake.notify_all();
    // close() listens here for the moment when nothing is lent or being opened any more.
    changed_.notify_all();
    to_close.reset();
}

void ClientPool::allow_extra(std::size_t extra) {
    std::vector<std::shared_ptr<Waiter>> woken;
    std::vector<std::unique_ptr<ClientConnection>> to_close;
    {
        std::lock_guard lock(mutex_);
        // Replaces the earlier allowance rather than adding to it.
        extra_ = extra;
        // Each right is counted as it is granted, which ends the loop: with total_ at 4, a limit
        // raised from 4 to 6 and three waiters, two are woken and the third stays queued.
        while (!closed_ && !waiters_.empty() && total_ < limit()) {
            ++total_;
            waiters_.front()->grant = Slot{};
            woken.push_back(std::move(waiters_.front()));
            waiters_.pop_front();
        }
        while (!idle_.empty() && total_ > limit()) {
            // The front has been idle longest, since give_back appends at the back and wait_grant
            // takes from there.
            to_close.push_back(std::move(idle_.front().conn));
            idle_.pop_front();
            --total_;
        }
    }
    for (const auto& waiter : woken) waiter->wake.notify_all();
    if (!woken.empty()) changed_.notify_all();
    to_close.clear();  // outside the lock, as a give-back closes
}

void ClientPool::withdraw(const std::shared_ptr<Waiter>& waiter) {
    std::optional<Slot> grant;
    {
        std::lock_guard lock(mutex_);
        // Leaving the queue and taking the grant under one lock means a grant either arrived
        // before and is found here, or can no longer arrive.
        auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
        if (it != waiters_.end()) waiters_.erase(it);
        grant = std::exchange(waiter->grant, std::nullopt);
    }
    // Called after the lock is released because give_back locks mutex_ itself. A grant without a
    // connection is passed on as an unused right.
    if (grant) give_back(std::move(grant->conn), grant->created);
}

boost::asio::awaitable<Result<ClientPool::Slot>> ClientPool::wait_grant(Clock::time_point deadline) {
    auto waiter = std::make_shared<Waiter>();
    std::vector<std::unique_ptr<ClientConnection>> expired;
    std::optional<Result<Slot>> at_once;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            at_once = std::unexpected(CoreError::database(std::string(kPoolClosed)));
        } else if (waiters_.empty()) {
            // Reached only with an empty queue, so a newcomer cannot overtake callers already
            // waiting.
            auto now = util::monotonic_now();
            while (!idle_.empty() && !at_once) {
                // The latest returned is tried first, which leaves the others to age towards
                // idle_timeout.
                Slot slot = std::move(idle_.back());
                idle_.pop_back();
                if (now - slot.returned >= settings_.idle_timeout ||
                    now - slot.created >= settings_.max_lifetime) {
                    expired.push_back(std::move(slot.conn));
                    // Dropping an expired connection makes room for the check below: with a limit
                    // of 1 and one expired connection, total_ goes to 0 and the caller gets the
                    // right to open.
                    --total_;
                    continue;
                }
                at_once = std::move(slot);
            }
            if (!at_once && total_ < limit()) {
                ++total_;
                at_once = Slot{};
            }
        }
        // Queued under the same lock that found nothing free, so no give-back can slip in between
        // unseen.
        if (!at_once) waiters_.push_back(waiter);
    }
    expired.clear();
    if (at_once) co_return std::move(*at_once);

    WaitGuard guard(*this, waiter);
    for (;;) {
        // Registered before the state is read, so that a grant landing between the check and the
        // wait still wakes this caller.
        auto registration = waiter->wake.listen();
        std::optional<Result<Slot>> outcome;
        {
            std::lock_guard lock(mutex_);
            // A grant and closed never meet in one waiter: close() marks those still queued, and a
            // granted one has left the queue.
            if (waiter->grant) {
                outcome = std::move(*waiter->grant);
                waiter->grant.reset();
            } else if (waiter->closed) {
                outcome = std::unexpected(CoreError::database(std::string(kPoolClosed)));
            }
        }
        if (outcome) {
            guard.finished = true;
            co_return std::move(*outcome);
        }
        auto remaining = left(deadline);
        // Checked after the grant, so one that arrived just at the deadline is still used.
        // Returning here runs the guard, which withdraws the waiter.
        if (remaining == Clock::duration::zero()) co_return std::unexpected(timed_out());
        // The outcome is ignored because the loop reads the waiter's state and the clock again.
        co_await async::with_timeout(registration.wait(), remaining);
    }
}

boost::asio::awaitable<Result<ClientPool::Lease>> ClientPool::acquire() {
    // This is a plain function, so the deadline counts from the call and not from the first await;
    // it covers queueing, testing and opening together.
    return acquire_until(util::monotonic_now() + settings_.acquire_timeout, false);
}

boost::asio::awaitable<Result<ClientPool::Lease>> ClientPool::acquire_for_job(Clock::time_point deadline) {
    return acquire_until(deadline, true);
}

bool ClientPool::Lease::tested() {
    if (!test_by_) return true;
    const auto by = *test_by_;
    test_by_.reset();
    if (conn_->ping_until(by)) return true;
    // A discarded connection fails reset(), so give_back closes it and offers its place to a
    // waiter.
    conn_->discard();
    give_back();
    return false;
}

boost::asio::awaitable<Result<ClientPool::Lease>> ClientPool::acquire_until(Clock::time_point deadline,
                                                                            bool test_in_job) {
    // Keeps the pool alive across the awaits and gives each Lease and Opening its owner.
    auto self = shared_from_this();
    // A retry after a failed test must not take a connection once the wait
    // is over: its test would have no time left and close it.
    if (util::monotonic_now() >= deadline) co_return std::unexpected(timed_out());
    for (;;) {
        auto granted = co_await wait_grant(deadline);
        auto slot = CO_TRY(std::move(granted));
        if (slot.conn) {
            // With 500 ms, a connection returned 200 ms ago needs only the socket check, one
            // returned 700 ms ago the round trip; with zero no age is small enough.
            const bool recent = util::monotonic_now() - slot.returned < settings_.trust_recent_use;
            Lease lease(self, std::move(slot.conn), slot.created);
            if (!settings_.test_before_acquire || (recent && lease->looks_open())) co_return lease;
            if (test_in_job && lease->bounds_ping()) {
                lease.test_by_ = deadline;
                co_return lease;
            }
            // The job owns the lease, so a caller that times out does not pull the connection from
            // under a running ping.
            auto test = [lease = std::move(lease)]() mutable -> std::optional<Lease> {
                Lease tested = std::move(lease);
                if (tested->ping()) return tested;
                tested->discard();
                return std::nullopt;  // closed here, before the caller looks again
            };
            auto tested = co_await async::with_timeout(rt_.run_statement(std::move(test)), left(deadline));
            // The outer optional is empty on time-out, the inner one when the connection failed
            // its test.
            if (!tested) co_return std::unexpected(timed_out());
            if (*tested) co_return std::move(**tested);
            continue;  // it failed the test and was closed; wait again
        }
        // Opening takes over the counted right before anything can suspend, so the place is handed
        // back even if the job never runs.
        auto open = [self, opening = Opening(self)]() mutable -> Result<Lease> {
            Opening right = std::move(opening);  // handed back here when opening fails
            auto conn = TRY(self->connect_());
            return right.into_lease(std::move(conn));
        };
        auto opened = co_await async::with_timeout(rt_.run_statement(std::move(open)), left(deadline));
        if (!opened) co_return std::unexpected(timed_out());
        co_return std::move(*opened);
    }
}

boost::asio::awaitable<void> ClientPool::close() {
    auto self = shared_from_this();
    std::deque<std::shared_ptr<Waiter>> refused;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // With the queue emptied, later give-backs find no one to serve, and closed_ makes them
        // close what they receive.
        refused.swap(waiters_);
        for (auto& w : refused) w->closed = true;
    }
    for (auto& w : refused) w->wake.notify_all();
    std::deque<Slot> idle;
    for (;;) {
        auto registration = changed_.listen();
        bool settled = false;
        {
            std::lock_guard lock(mutex_);
            // Equal counts mean nothing is lent or being opened. With total_ 3 and two idle this
            // waits; the third is closed on return, leaving 2 and 2.
            if (total_ == idle_.size()) {
                idle.swap(idle_);
                // A second close() then finds zero on both sides and returns without waiting.
                total_ = 0;
                settled = true;
            }
        }
        if (settled) break;
        co_await registration.wait();
    }
    if (idle.empty()) co_return;
    auto close_all = [idle = std::move(idle)]() mutable { idle.clear(); };
    co_await rt_.run_blocking(std::move(close_all));
}

}  // namespace trelvin::db
