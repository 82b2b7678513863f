#include "async/waiter.hpp"

#include <boost/asio/system_executor.hpp>
#include <mutex>
#include <unordered_set>

namespace trelvin::async::detail {

struct ParkedRegistry {
    std::mutex mutex;
    std::unordered_set<ParkedBase*> parked;
    bool shut = false;
};

namespace {

class ParkedService final : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;

    explicit ParkedService(boost::asio::execution_context& context)
        : boost::asio::execution_context::service(context), registry(std::make_shared<ParkedRegistry>()) {}

    // Runs before the scheduler's own shutdown (services shut down newest first), so what the
    // destroyed tasks post or free on their way out is still taken by the scheduler.
    void shutdown() override {
        for (;;) {
            ParkedBase* next = nullptr;
            {
                std::lock_guard lock(registry->mutex);
                if (registry->parked.empty()) {
                    registry->shut = true;
                    return;
                }
                auto it = registry->parked.begin();
                next = *it;
                registry->parked.erase(it);
            }
            next->drop();
        }
    }

    std::shared_ptr<ParkedRegistry> registry;
};

}  // namespace

void ParkedBase::enter(boost::asio::execution_context& context) {
    // A handler with no executor of its own runs on the system context, which lives until static
    // destruction: nothing is kept for it.
    static auto& system = boost::asio::query(boost::asio::system_executor(), boost::asio::execution::context);
    if (&context == &system) return;
    auto registry = boost::asio::use_service<ParkedService>(context).registry;
    std::lock_guard lock(registry->mutex);
    if (registry->shut) return;
    registry->parked.insert(this);
    registry_ = std::move(registry);
}

bool ParkedBase::take() {
    if (!registry_) return true;
    auto registry = std::move(registry_);
    std::lock_guard lock(registry->mutex);
    return registry->parked.erase(this) == 1;
}

}  // namespace trelvin::async::detail
