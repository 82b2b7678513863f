#pragma once
// A wake-up point that never loses a wake-up. A task waiting for some condition registers first
// (listen), then checks the condition, then waits on its registration:
//
//     auto registration = notifier.listen();
//     if (condition_holds()) co_return;
//     co_await registration.wait();
//
// A notification sent after listen() completes the wait even if the task had not started waiting
// yet; a change made before listen() is seen by the check. The waker changes the condition first and
// notifies after. Nothing is stored when nobody is registered: the next task's check sees the change.
//
// Safe from any thread. A woken task resumes on its own executor.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace trelvin::async {

namespace detail {
struct NotifierState;
}

class Notifier {
public:
    // One task's interest in the next notification. Destroying it withdraws the interest (and a
    // wake-up from notify_one that it never consumed passes on to the next registration).
    class Registration {
    public:
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

        // Whether a notification arrived since the registration was made.
        bool notified() const;

        // Completes once a notification arrived after the registration was made, at once if one
        // already has. A registration is woken once: later waits complete at once too. Cancelling
        // the wait throws operation_aborted and keeps the registration.
        boost::asio::awaitable<void> wait();

    private:
        friend class Notifier;
        Registration(std::shared_ptr<detail::NotifierState> state, std::uint64_t id);
        void release();

        std::shared_ptr<detail::NotifierState> state_;
        std::uint64_t id_ = 0;
    };

    Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    ~Notifier();

    Registration listen();

    // Wakes every registration that exists now.
    void notify_all();

    // Wakes the oldest registration not woken yet; does nothing when there is none.
    void notify_one();

    // Registrations alive now, for diagnostics and tests.
    std::size_t waiter_count() const;

private:
    std::shared_ptr<detail::NotifierState> state_;
};

}  // namespace trelvin::async
